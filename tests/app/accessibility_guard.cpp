// Preloaded into the program by the window checks that read it through assistive technology
// (LD_PRELOAD): every object handed to Qt's accessibility layer, to find its interface or to tell
// of an event about it, must still be alive. Qt's own code is not built with AddressSanitizer, so
// its use of a widget that was already deleted shows only as a crash somewhere in Qt, if at all;
// in a sanitizer build this checks each such object against the sanitizer's record of freed
// memory and, for one already freed, prints where it was freed and allocated and where it was
// handed over, and aborts. Without the sanitizer (a plain build) it passes every call on.
#include <QAccessible>
#include <QObject>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using AddressIsPoisoned = int (*)(const volatile void*);
using DescribeAddress = void (*)(void*);
using PrintStack = void (*)();

// Stops the program when OBJECT lies in memory the sanitizer knows as freed.
void checkAlive(const QObject* object, const char* call) {
  static const auto poisoned = reinterpret_cast<AddressIsPoisoned>(dlsym(RTLD_DEFAULT, "__asan_address_is_poisoned"));
  static const auto describe = reinterpret_cast<DescribeAddress>(dlsym(RTLD_DEFAULT, "__asan_describe_address"));
  static const auto stack = reinterpret_cast<PrintStack>(dlsym(RTLD_DEFAULT, "__sanitizer_print_stack_trace"));
  if (!object || !poisoned || !poisoned(object)) return;
  std::fprintf(stderr, "ERROR: accessibility-guard: %s was handed the freed object %p, from:\n", call,
               static_cast<const void*>(object));
  if (stack) stack();
  if (describe) describe(const_cast<QObject*>(object));
  std::abort();
}

template <class Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

QAccessibleInterface* QAccessible::queryAccessibleInterface(QObject* object) {
  static const auto real =
      next<QAccessibleInterface* (*)(QObject*)>("_ZN11QAccessible24queryAccessibleInterfaceEP7QObject");
  checkAlive(object, "QAccessible::queryAccessibleInterface");
  return real(object);
}

void QAccessible::updateAccessibility(QAccessibleEvent* event) {
  static const auto real = next<void (*)(QAccessibleEvent*)>("_ZN11QAccessible19updateAccessibilityEP16QAccessibleEvent");
  checkAlive(event->object(), "QAccessible::updateAccessibility");
  real(event);
}
