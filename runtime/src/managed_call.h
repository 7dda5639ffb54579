#pragma once

#include <string>
#include <string_view>

#include "managed_cache.h"
#include "mono_api.h"
#include "tarn/runtime/fault.h"

namespace tarn::runtime {

// Attaches the calling thread to the run time for this scope when it is not attached yet, and
// detaches it again at the end; a thread Mono already knows is left as it is.
class ThreadAttach {
 public:
  ThreadAttach();
  ~ThreadAttach();
  ThreadAttach(const ThreadAttach&) = delete;
  ThreadAttach& operator=(const ThreadAttach&) = delete;

 private:
  MonoThread* attached_ = nullptr;
};

// Native code's way into the run time: every use of the embedding API from C++ (not from
// inside a hook or a native method, which Mono calls in this state already) happens inside one.
// It attaches the thread (ThreadAttach) and puts it in Mono's GC-unsafe mode, the mode in which
// a thread may touch managed memory. Mono leaves the thread that starts it, and every thread
// between two of its calls, in the GC-safe mode; most embedding functions switch on their own,
// but some do not (mono_module_get_object, for one), and the first of those that finds one of
// Mono's locks held by another thread aborts the process ("Cannot transition thread ... from
// STATE_BLOCKING with DO_BLOCKING"). Nestable: inside another scope, or on a managed thread,
// it changes nothing.
class RunTimeScope {
 public:
  RunTimeScope() noexcept;
  ~RunTimeScope();
  RunTimeScope(const RunTimeScope&) = delete;
  RunTimeScope& operator=(const RunTimeScope&) = delete;

 private:
  ThreadAttach attach_;
  void* stack_marker_ = nullptr;  // its address marks this frame for Mono's stack scan
  void* cookie_ = nullptr;
};

struct ManagedOutcome {
  MonoObject* value = nullptr;      // the result (boxed for a value type), null for void
  MonoObject* exception = nullptr;  // what the call threw, or null
};

// The one place where native code calls managed code. The exception, if any, is caught by the
// run time at the boundary and handed back: no managed frame ever unwinds through C++, and no
// C++ exception through managed frames. Only mono_runtime_invoke is used to enter managed
// code: the API's other entry points into managed code (mono_object_to_string, static field
// reads that run a type initializer) skip the thread-state change and abort the process.
ManagedOutcome call_managed(MonoMethod* method, void* self, void** args) noexcept;

// "Type: Message", then " ---> Type: Message" for each inner exception.
std::string describe_exception(const ManagedCache& cache, MonoObject* exception);

// A Fault for `exception` thrown by `what`: its message is "<what> threw Type: Message ...",
// its exception_type() the exception's full type name.
Fault managed_fault(const ManagedCache& cache, std::string_view what, MonoObject* exception);

// call_managed, raising managed_fault when the call threw.
MonoObject* invoke(const ManagedCache& cache, MonoMethod* method, void* self, void** args,
                   std::string_view what);

// The object's ToString(), overrides included, as UTF-8; raises managed_fault when it throws.
std::string managed_to_string(const ManagedCache& cache, MonoObject* object);

}  // namespace tarn::runtime
