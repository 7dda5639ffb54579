#pragma once

#include "boot_aot_res.h"
#include "tarn/engine/bundle.h"

namespace tarn::boot {

// Closes a bundle, with everything loaded from it, when the scope ends: after a result and
// when a fault passes through alike (the fault still goes on to the caller).
class BundleUnloadGuard {
 public:
  explicit BundleUnloadGuard(BundleHandle bundle) : bundle_(std::move(bundle)) {}
  ~BundleUnloadGuard() { bundle_->unload(true); }
  BundleUnloadGuard(const BundleUnloadGuard&) = delete;
  BundleUnloadGuard& operator=(const BundleUnloadGuard&) = delete;

 private:
  BundleHandle bundle_;
};

}  // namespace tarn::boot
