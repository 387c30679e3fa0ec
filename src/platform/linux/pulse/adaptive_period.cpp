/*
 * Moves the target a step up on a miss and a step down on a quiet check, kept between floor and
 * ceiling; both share the time of the last change.
 */
#include "platform/linux/pulse/adaptive_period.h"

#include <algorithm>

namespace zv::audio {

bool AdaptivePeriod::on_miss(std::uint64_t now_us) {
  // Noted before the early returns, so a miss at the ceiling still restarts the quiet spell.
  missed_ = true;
  missed_at_us_ = now_us;
  if (target_us_ >= limits_.ceiling_us) return false;
  if (changed_ && now_us - changed_at_us_ < limits_.settle_us) return false;
  target_us_ = std::min(target_us_ + limits_.step_us, limits_.ceiling_us);
  changed_ = true;
  changed_at_us_ = now_us;
  return true;
}

bool AdaptivePeriod::on_quiet_check(std::uint64_t now_us) {
  if (target_us_ <= limits_.floor_us) return false;
  if (missed_ && now_us - missed_at_us_ < limits_.quiet_us) return false;
  if (changed_ && now_us - changed_at_us_ < limits_.quiet_us) return false;
  target_us_ = std::max(target_us_ - limits_.step_us, limits_.floor_us);
  changed_ = true;
  changed_at_us_ = now_us;
  return true;
}

}  // namespace zv::audio
