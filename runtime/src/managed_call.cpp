#include "managed_call.h"

#include "managed_text.h"

namespace tarn::runtime {

namespace {

// Exceptions whose inner exception is itself an inner one are possible; so are cycles built
// through reflection. The chain we print stops here.
constexpr int kMaxInnerExceptions = 16;

// A virtual method of `object` called without arguments; null when it throws or returns null.
MonoObject* call_quietly(MonoMethod* method, MonoObject* object) {
  const ManagedOutcome outcome =
      call_managed(mono_object_get_virtual_method(object, method), object, nullptr);
  return outcome.exception != nullptr ? nullptr : outcome.value;
}

std::string describe_one(const ManagedCache& cache, MonoObject* exception) {
  std::string text = full_name(mono_object_get_class(exception));
  const bool is_exception = mono_object_isinst(exception, cache.exception_class) != nullptr;
  // Anything can be thrown in IL; for a non-exception its ToString() stands for the message.
  MonoObject* message =
      call_quietly(is_exception ? cache.exception_get_message : cache.object_to_string, exception);
  text += ": ";
  text += message != nullptr ? to_utf8(reinterpret_cast<MonoString*>(message))
                             : std::string("(no message)");
  return text;
}

}  // namespace

ThreadAttach::ThreadAttach() {
  // A thread Mono has never seen has no current domain.
  if (mono_domain_get() == nullptr) attached_ = mono_thread_attach(mono_get_root_domain());
}

ThreadAttach::~ThreadAttach() {
  if (attached_ != nullptr) mono_thread_detach(attached_);
}

RunTimeScope::RunTimeScope() noexcept
    : cookie_(mono_threads_enter_gc_unsafe_region(&stack_marker_)) {}

RunTimeScope::~RunTimeScope() {
  mono_threads_exit_gc_unsafe_region(cookie_, &stack_marker_);
}

ManagedOutcome call_managed(MonoMethod* method, void* self, void** args) noexcept {
  RunTimeScope scope;
  ManagedOutcome outcome;
  outcome.value = mono_runtime_invoke(method, self, args, &outcome.exception);
  if (outcome.exception != nullptr) outcome.value = nullptr;
  return outcome;
}

std::string describe_exception(const ManagedCache& cache, MonoObject* exception) {
  std::string text = describe_one(cache, exception);
  MonoObject* inner = exception;
  for (int depth = 0; depth < kMaxInnerExceptions; ++depth) {
    if (mono_object_isinst(inner, cache.exception_class) == nullptr) break;
    inner = call_quietly(cache.exception_get_inner_exception, inner);
    if (inner == nullptr) break;
    text += " ---> " + describe_one(cache, inner);
  }
  return text;
}

Fault managed_fault(const ManagedCache& cache, std::string_view what, MonoObject* exception) {
  return Fault(std::string(what) + " threw " + describe_exception(cache, exception),
               full_name(mono_object_get_class(exception)));
}

MonoObject* invoke(const ManagedCache& cache, MonoMethod* method, void* self, void** args,
                   std::string_view what) {
  const ManagedOutcome outcome = call_managed(method, self, args);
  if (outcome.exception != nullptr) throw managed_fault(cache, what, outcome.exception);
  return outcome.value;
}

std::string managed_to_string(const ManagedCache& cache, MonoObject* object) {
  MonoMethod* to_string = mono_object_get_virtual_method(object, cache.object_to_string);
  // A value type's own methods take the unboxed value as `this`.
  void* self = mono_class_is_valuetype(mono_method_get_class(to_string))
                   ? mono_object_unbox(object)
                   : static_cast<void*>(object);
  MonoObject* text = invoke(cache, to_string, self, nullptr,
                            full_name(mono_object_get_class(object)) + ".ToString()");
  return to_utf8(reinterpret_cast<MonoString*>(text));
}

}  // namespace tarn::runtime
