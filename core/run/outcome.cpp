/*
 * Maps a law verdict to the reason a run reports: two refusals by name, anything else kNone.
 */
#include "core/run/outcome.h"

namespace tarnwell {

Reason RefusalOf(LawVerdict verdict) {
  switch (verdict) {
    case LawVerdict::kNotANumber:
      return Reason::kNotANumber;
    case LawVerdict::kOutOfRange:
      return Reason::kOutOfRange;
    case LawVerdict::kAccepted:
      break;
  }
  return Reason::kNone;
}

}  // namespace tarnwell
