#pragma once

namespace tarn::runtime {

// Routes Mono's own log to standard error, each line prefixed "mono: ". Quiet below the error
// level; on a fatal message both standard streams are flushed before Mono ends the process.
// Installed before anything else of Mono runs, so that even start-up failures are seen.
void route_mono_log();

}  // namespace tarn::runtime
