// StudioEngine: the studio's engine thread as the studio holds it. The
// studio only owns it; commands reach it through the engine's own queue.
#pragma once

namespace qv {

class StudioEngine {
public:
    virtual ~StudioEngine() = default;
};

}  // namespace qv
