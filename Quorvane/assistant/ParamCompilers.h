// The parameter compilers of the graph-text keywords other than in, out,
// transpose and velocity: each turns a node's parameter list into its tool's
// configuration (the LFO's may add value-source nodes). None fails: a value
// it cannot read stores the default of its row, or nothing.
#pragma once

#include <vector>

#include "Quorvane/assistant/DSLCompiler.h"

namespace qv::dsl {

// Note and timing tools.
ConfigDictionary scaleConfig(const std::vector<Param>& params);
ConfigDictionary chordConfig(const std::vector<Param>& params);
ConfigDictionary arpConfig(const std::vector<Param>& params);
ConfigDictionary splitConfig(const std::vector<Param>& params);
ConfigDictionary monoConfig(const std::vector<Param>& params);
ConfigDictionary strumConfig(const std::vector<Param>& params);
ConfigDictionary durationConfig(const std::vector<Param>& params);
ConfigDictionary latchConfig(const std::vector<Param>& params);
ConfigDictionary humanizeConfig(const std::vector<Param>& params);
ConfigDictionary quantizeConfig(const std::vector<Param>& params);
ConfigDictionary delayConfig(const std::vector<Param>& params);
ConfigDictionary duplicateConfig(const std::vector<Param>& params);
ConfigDictionary roundRobinConfig(const std::vector<Param>& params);
ConfigDictionary clockConfig(const std::vector<Param>& params);

// Control, filter and routing tools.
ConfigDictionary channelFilterConfig(const std::vector<Param>& params);
ConfigDictionary channelRouterConfig(const std::vector<Param>& params);
ConfigDictionary filterConfig(const std::vector<Param>& params);
ConfigDictionary smoothConfig(const std::vector<Param>& params);
CompiledParams lfoConfig(const std::vector<Param>& params);
ConfigDictionary thresholdConfig(const std::vector<Param>& params);
ConfigDictionary ccMapConfig(const std::vector<Param>& params);
ConfigDictionary curveConfig(const std::vector<Param>& params);
ConfigDictionary randomizerConfig(const std::vector<Param>& params);
ConfigDictionary convertConfig(const std::vector<Param>& params);
ConfigDictionary setConfig(const std::vector<Param>& params);
ConfigDictionary panicConfig(const std::vector<Param>& params);
ConfigDictionary controlSplitConfig(const std::vector<Param>& params);
ConfigDictionary patchMapConfig(const std::vector<Param>& params);

}  // namespace qv::dsl
