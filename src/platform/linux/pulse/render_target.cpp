/*
 * Underruns raise one shared target and data requests lower it; both stamp the same change time,
 * so a step either way delays the next.
 */
#include "platform/linux/pulse/render_target.h"

#include <algorithm>

namespace zv::audio::pulse {

std::optional<std::uint32_t> RenderTarget::on_underrun(std::uint64_t now) {
  // Noted before the early returns, so even an underrun that changes nothing restarts on_request's
  // quiet minute.
  last_underrun_ = now;
  if (target_ >= kRenderCeilingMicroseconds) return std::nullopt;
  if (changed_at_ && now - *changed_at_ < kRenderSettleMicroseconds) return std::nullopt;
  target_ = std::min(target_ + kRenderStepMicroseconds, kRenderCeilingMicroseconds);
  changed_at_ = now;
  return target_;
}

std::optional<std::uint32_t> RenderTarget::on_request(std::uint64_t now) {
  if (target_ <= kRenderFloorMicroseconds) return std::nullopt;
  if (now - last_underrun_ < kRenderQuietMicroseconds ||
      (changed_at_ && now - *changed_at_ < kRenderQuietMicroseconds)) {
    return std::nullopt;
  }
  // The unsigned subtraction cannot wrap, since target_ is above 10000 here.
  target_ = std::max(target_ - kRenderStepMicroseconds, kRenderFloorMicroseconds);
  changed_at_ = now;
  return target_;
}

}  // namespace zv::audio::pulse
