#include "sim/scheduler/Fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// The sanitizer the build runs under: g++ says so by __SANITIZE_ADDRESS__
// and __SANITIZE_THREAD__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ZENTREL_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTREL_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZENTREL_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZENTREL_FIBER_TSAN 1
#endif
#endif

#if defined(ZENTREL_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(ZENTREL_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if defined(__x86_64__)
// Suspends the running stack and resumes another: pushes the callee-saved
// registers and the floating-point control words, stores the stack pointer
// in *from, loads `to` and pops the same from there. A new stack is laid
// out as if suspended here, with Fiber::Begin as its return address.
extern "C" void zentrel_fiber_jump(void** from, void* to);
asm(R"(
  .pushsection .text
  .globl zentrel_fiber_jump
  .type zentrel_fiber_jump, @function
zentrel_fiber_jump:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size zentrel_fiber_jump, .-zentrel_fiber_jump
  .popsection
)");
#endif

namespace zentrel::sim {
namespace {

// Room for the program's deepest thread; the sanitizers' frames are larger.
#if defined(ZENTREL_FIBER_ASAN) || defined(ZENTREL_FIBER_TSAN)
constexpr std::size_t kStackBytes = std::size_t{4} << 20;
#else
constexpr std::size_t kStackBytes = std::size_t{1} << 20;
#endif

// Stacks of ended fibers kept for the next ones: mapping a fresh stack and
// faulting its pages in costs more than the rest of a short thread.
constexpr std::size_t kStacksKept = 32;

[[noreturn]] void Fatal(const char* what) {
  std::fprintf(stderr, "fiber: %s\n", what);
  std::abort();
}

// The fiber a switch leaves, for the one it arrives at to learn its stack
// and to begin.
thread_local Fiber* leaving = nullptr;
thread_local Fiber* arriving = nullptr;

}  // namespace

// A stack from its own mapping, with an inaccessible page below it so that
// an overflow faults at once instead of writing over other memory. Under
// ThreadSanitizer it comes with that sanitizer's record of a fiber, which
// is as dear to make as the stack and is kept with it: every switch
// orders the fibers anyway, so a record passed on hides no race.
struct Fiber::Stack {
  Stack() : guard(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))), size(kStackBytes + guard) {
    base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) Fatal("no memory for a stack");
    if (::mprotect(base, guard, PROT_NONE) != 0) Fatal("the stack's guard page cannot be set");
#if defined(ZENTREL_FIBER_TSAN)
    tsanFiber = __tsan_create_fiber(0);
#endif
  }
  ~Stack() {
#if defined(ZENTREL_FIBER_TSAN)
    __tsan_destroy_fiber(tsanFiber);
#endif
    ::munmap(base, size);
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  void* Bottom() const {
    return static_cast<char*>(base) + guard;
  }

  // A stack an ended fiber left, or a new one.
  static std::unique_ptr<Stack> Take() {
    {
      std::lock_guard lock(keptMutex);
      if (!kept.empty()) {
        std::unique_ptr<Stack> stack = std::move(kept.back());
        kept.pop_back();
#if defined(ZENTREL_FIBER_ASAN)
        // The frames of the fiber that ended on it never returned.
        __asan_unpoison_memory_region(stack->Bottom(), kStackBytes);
#endif
        return stack;
      }
    }
    return std::make_unique<Stack>();
  }

  static void Keep(std::unique_ptr<Stack> stack) {
    std::lock_guard lock(keptMutex);
    if (kept.size() < kStacksKept) kept.push_back(std::move(stack));
  }

  static inline std::mutex keptMutex;
  static inline std::vector<std::unique_ptr<Stack>> kept;  // guarded by keptMutex

  std::size_t guard;
  std::size_t size;
  void* base;
  void* tsanFiber = nullptr;
};

Fiber::Fiber() {
#if defined(ZENTREL_FIBER_TSAN)
  tsanFiber_ = __tsan_get_current_fiber();
#endif
}

Fiber::Fiber(void (*entry)()) : stack_(Stack::Take()), entry_(entry) {
  stackBottom_ = stack_->Bottom();
  stackSize_ = kStackBytes;
#if defined(__x86_64__)
  // As zentrel_fiber_jump leaves a stack: the control words, six registers
  // (zero: the frame chain ends here), then the return address, Begin, and
  // a null return address for Begin itself, 16-byte aligned as at a call.
  auto top = reinterpret_cast<std::uintptr_t>(stack_->Bottom()) + kStackBytes;
  auto* slots = reinterpret_cast<std::uint64_t*>(top & ~std::uintptr_t{15}) - 9;
  std::uint32_t controlWords[2] = {0, 0};
  asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(controlWords[0]), "=m"(controlWords[1]));
  std::memcpy(&slots[0], controlWords, sizeof controlWords);
  for (int i = 1; i <= 6; ++i) slots[i] = 0;
  slots[7] = reinterpret_cast<std::uint64_t>(&Fiber::Begin);
  slots[8] = 0;
  stackPointer_ = slots;
#else
  if (::getcontext(&context_) != 0) Fatal("getcontext failed");
  context_.uc_stack.ss_sp = stack_->Bottom();
  context_.uc_stack.ss_size = kStackBytes;
  context_.uc_link = nullptr;
  ::makecontext(&context_, &Fiber::Begin, 0);
#endif
  tsanFiber_ = stack_->tsanFiber;
}

Fiber::~Fiber() {
  if (stack_ != nullptr) Stack::Keep(std::move(stack_));
}

void Fiber::Switch(Fiber& from, Fiber& to) {
  Leave(from, to, false);
#if defined(__x86_64__)
  zentrel_fiber_jump(&from.stackPointer_, to.stackPointer_);
#else
  if (::swapcontext(&from.context_, &to.context_) != 0) Fatal("swapcontext failed");
#endif
  Arrived();
}

void Fiber::SwitchForGood(Fiber& from, Fiber& to) {
  Leave(from, to, true);
#if defined(__x86_64__)
  zentrel_fiber_jump(&from.stackPointer_, to.stackPointer_);
#else
  ::setcontext(&to.context_);
#endif
  Fatal("a fiber that ended was resumed");
}

void Fiber::Abandon() {
#if defined(ZENTREL_FIBER_ASAN)
  if (stack_ != nullptr) __lsan_register_root_region(stack_->Bottom(), kStackBytes);
#endif
}

void Fiber::Leave(Fiber& from, Fiber& to, bool forGood) {
  void* exceptions = abi::__cxa_get_globals();
  std::memcpy(&from.exceptions_, exceptions, sizeof(ExceptionState));
  std::memcpy(exceptions, &to.exceptions_, sizeof(ExceptionState));
  leaving = &from;
  arriving = &to;
#if defined(ZENTREL_FIBER_ASAN)
  __sanitizer_start_switch_fiber(forGood ? nullptr : &from.asanFakeStack_, to.stackBottom_, to.stackSize_);
#else
  static_cast<void>(forGood);
#endif
#if defined(ZENTREL_FIBER_TSAN)
  __tsan_switch_to_fiber(to.tsanFiber_, 0);
#endif
}

void Fiber::Arrived() {
#if defined(ZENTREL_FIBER_ASAN)
  const void* fromBottom = nullptr;
  std::size_t fromSize = 0;
  __sanitizer_finish_switch_fiber(arriving->asanFakeStack_, &fromBottom, &fromSize);
  if (leaving->stackBottom_ == nullptr) {
    leaving->stackBottom_ = fromBottom;
    leaving->stackSize_ = fromSize;
  }
#endif
}

void Fiber::Begin() {
  Arrived();
  arriving->entry_();
  Fatal("a fiber's entry returned");
}

}  // namespace zentrel::sim
