// One owner for GObject references and GLib allocations, and signal connections that own
// their callback (freed in the connection's destroy notify).
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <utility>

namespace webshell::detail {

template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) { return GRef(p); }
  static GRef retain(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept { std::swap(p_, o.p_); return *this; }
  ~GRef() { if (p_) g_object_unref(p_); }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesFree {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesFree>;

// Connects `fn` to `signal` of `instance`; the connection owns `fn` and frees it when the
// handler is disconnected or the instance finalised. R(Args...) is the C signature without
// the trailing user-data pointer.
template <class R, class... Args>
gulong connect(gpointer instance, const char* signal, std::function<R(Args...)> fn) {
  using Fn = std::function<R(Args...)>;
  auto* box = new Fn(std::move(fn));
  auto trampoline = +[](Args... args, gpointer data) -> R { return (*static_cast<Fn*>(data))(args...); };
  return g_signal_connect_data(
      instance, signal, G_CALLBACK(trampoline), box,
      [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

}  // namespace webshell::detail
