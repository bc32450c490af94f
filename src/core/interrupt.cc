// The poll itself is kept out of line, so that the counting that every hot
// loop inlines is one subtraction and one branch.
#include "core/interrupt.h"

namespace morvaxel {

void InterruptCounter::poll() {
  done_ += kStride - left_;
  left_ = kStride;
  if (interrupt_ != nullptr && interrupt_->check != nullptr) {
    interrupt_->check(interrupt_->data);
  }
}

}  // namespace morvaxel
