// Preloaded into the program by the window checks that read it through assistive technology
// (LD_PRELOAD): every object handed to Qt's accessibility layer, to find its interface or to tell
// of an event about it, must be a QObject still alive. Qt's own code is not built with
// AddressSanitizer, so its use of a widget that was already deleted, or of a pointer that was
// never an object (read from past the end of a list), shows only as a crash somewhere in Qt, if at
// all. The guard keeps the set of live objects through Qt's object hooks (each QObject is added
// when made and removed when destroyed, on whatever thread) and, for anything else handed over,
// prints where it was handed over (and, in a sanitizer build, where it was freed and allocated)
// and aborts, in a plain build as in a sanitizer build.
#include <QAccessible>
#include <QObject>

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

// Qt's table of hooks for tools that follow its objects (QtCore's private qhooks_p.h, which
// Debian does not ship): a version, the table's size, then the callbacks.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

enum HookIndex { kHookDataVersion = 0, kHookDataSize = 1, kAddQObject = 3, kRemoveQObject = 4 };
using ObjectHook = void (*)(QObject*);

ObjectHook nextAdd = nullptr;
ObjectHook nextRemove = nullptr;
bool following = false;  // whether the hooks are ours, so the set holds every object made since

std::mutex& liveLock() {
  static auto* m = new std::mutex;  // never destroyed: objects go until the very end
  return *m;
}
std::unordered_set<const QObject*>& live() {
  static auto* s = new std::unordered_set<const QObject*>;
  return *s;
}

void added(QObject* object) {
  {
    std::lock_guard<std::mutex> lock(liveLock());
    live().insert(object);
  }
  if (nextAdd) nextAdd(object);
}

void removed(QObject* object) {
  {
    std::lock_guard<std::mutex> lock(liveLock());
    live().erase(object);
  }
  if (nextRemove) nextRemove(object);
}

// Before main, so that every object of the program is made under the hooks.
__attribute__((constructor)) void followObjects() {
  if (qtHookData[kHookDataVersion] < 1 || qtHookData[kHookDataSize] <= kRemoveQObject) return;
  nextAdd = reinterpret_cast<ObjectHook>(qtHookData[kAddQObject]);
  nextRemove = reinterpret_cast<ObjectHook>(qtHookData[kRemoveQObject]);
  qtHookData[kAddQObject] = reinterpret_cast<quintptr>(&added);
  qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(&removed);
  following = true;
}

bool isLive(const QObject* object) {
  std::lock_guard<std::mutex> lock(liveLock());
  return live().count(object) != 0;
}

using DescribeAddress = void (*)(void*);
using PrintStack = void (*)();

// Stops the program when OBJECT is no live QObject.
void checkAlive(const QObject* object, const char* call) {
  if (!object || !following || isLive(object)) return;
  static const auto describe = reinterpret_cast<DescribeAddress>(dlsym(RTLD_DEFAULT, "__asan_describe_address"));
  static const auto stack = reinterpret_cast<PrintStack>(dlsym(RTLD_DEFAULT, "__sanitizer_print_stack_trace"));
  std::fprintf(stderr, "ERROR: accessibility-guard: %s was handed %p, which is no live object, from:\n", call,
               static_cast<const void*>(object));
  if (stack) {
    stack();
  } else {
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  }
  // The sanitizer tells a freed object (where it was freed and allocated) from a wild pointer.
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
