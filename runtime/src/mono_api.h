#pragma once

// The Mono embedding API, for the run time's own sources only: nothing outside runtime/src
// includes <mono/...> or names a Mono type.
#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/attrdefs.h>
#include <mono/metadata/class.h>
#include <mono/metadata/environment.h>
#include <mono/metadata/exception.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/object.h>
#include <mono/metadata/reflection.h>
#include <mono/metadata/threads.h>
#include <mono/utils/mono-logger.h>

// Mono's thread-state switch for native code (declared in mono/utils/mono-threads-api.h, which
// Mono's development package does not install; exported as public API by the run time).
extern "C" {
void* mono_threads_enter_gc_unsafe_region(void** stack_marker);
void mono_threads_exit_gc_unsafe_region(void* cookie, void** stack_marker);
}
