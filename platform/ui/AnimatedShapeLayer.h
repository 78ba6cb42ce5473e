// A shape layer that runs keyed explicit animations of its opacity and scale
// at paint time (the scale about the centre of its bounds). Everything else
// about it changes at once, as every layer of the kit does. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ShapeLayer.h"
#include "platform/ui/core/Animation.h"

namespace qv::ui {

class AnimatedShapeLayer : public ShapeLayer {
public:
    static std::shared_ptr<AnimatedShapeLayer> make() {
        return std::shared_ptr<AnimatedShapeLayer>(new AnimatedShapeLayer());
    }
    const char* typeName() const override { return "AnimatedShapeLayer"; }

    // The clock animations are timed by, in seconds (default: the host clock).
    void setClock(std::function<double()> clock);
    double currentTime() const;

    // Adding under a key that is there replaces it; a begin time of 0 means now.
    void addAnimation(const std::string& key, Animation animation);
    void removeAnimation(const std::string& key);
    const Animation* animation(const std::string& key) const { return animations_.find(key); }
    const AnimationSet& animations() const { return animations_; }

protected:
    AnimatedShapeLayer() = default;
    void draw(Painter& painter, bool flippedContext) const override;

private:
    std::function<double()> clock_;
    AnimationSet animations_;
};

}  // namespace qv::ui
