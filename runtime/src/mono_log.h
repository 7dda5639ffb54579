#pragma once

namespace tarn::runtime {

// Routes Mono's own log to standard error, each line prefixed "mono: ". Quiet below the error
// level; a fatal message first tells the fatal error listener (tarn/runtime/fatal_error.h),
// then is written, both standard streams are flushed where that cannot hang, and the process
// aborts.
// Installed before anything else of Mono runs, so that even start-up failures are seen, and
// again once Mono has started: it sets up a log of its own as it starts (one that writes to
// standard output), which takes the place of the one installed before.
void route_mono_log();

}  // namespace tarn::runtime
