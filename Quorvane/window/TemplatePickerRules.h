// The template picker's rules, free of Qt: the search over the grouped
// catalogue, each category's section symbol and the picker's texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvane/session/PresetTemplate.h"

namespace qv::window {

using TemplateGroups = std::vector<std::pair<PresetTemplate::Category, std::vector<PresetTemplate>>>;

// The search text trimmed of white space and line ends and lower-cased.
std::string templateSearchQuery(std::string_view searchText);

// The groups whose templates match the search: a template is kept when its
// lower-cased name, subtitle or category title contains the query, in order;
// groups left empty are dropped. An empty query keeps everything.
TemplateGroups filteredGroups(const TemplateGroups& groups, std::string_view searchText);

// The symbol in front of a category's section header.
std::string_view categorySymbol(PresetTemplate::Category category);

// "No templates match “<text as typed>”".
std::string noTemplatesMatchText(std::string_view searchText);
// "<name> template".
std::string templateCardLabel(const PresetTemplate& preset);

}  // namespace qv::window
