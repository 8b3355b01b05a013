// What the sanitizers must be told to follow the scheduler's switches: the
// address sanitizer which stack runs (and the leak checker which stacks to
// scan), the thread sanitizer which fiber's history a memory access belongs
// to. Every function is empty, or only the switch itself, in a build without
// them.
#pragma once

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/context/stack_traits.hpp>
#include <cstddef>
#include <utility>

#include "support/fibers/scheduler_internals.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define FLYWILD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLYWILD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define FLYWILD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FLYWILD_TSAN 1
#endif
#endif

#if defined(FLYWILD_ASAN)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(FLYWILD_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace flywild::fiber_detail {

// On a worker: runs fiber until it switches back.
inline void enterFiber([[maybe_unused]] Worker& worker, Fiber& fiber) {
#if defined(FLYWILD_ASAN)
  __sanitizer_start_switch_fiber(&worker.asanFakeStack, fiber.stackBottom, fiber.stackSize);
#endif
#if defined(FLYWILD_TSAN)
  __tsan_switch_to_fiber(fiber.tsanFiber, 0);
#endif
  fiber.suspended = std::move(fiber.suspended).resume();
#if defined(FLYWILD_ASAN)
  __sanitizer_finish_switch_fiber(worker.asanFakeStack, nullptr, nullptr);
#endif
}

// On the fiber: arrived from a worker's loop.
inline void arrivedOnFiber([[maybe_unused]] Fiber& fiber) {
#if defined(FLYWILD_ASAN)
  __sanitizer_finish_switch_fiber(fiber.asanFakeStack, &fiber.workerStackBottom,
                                  &fiber.workerStackSize);
#endif
}

// On the fiber: about to switch back to the worker's loop. A finished fiber
// never returns.
inline void leaveFiber([[maybe_unused]] Fiber& fiber, [[maybe_unused]] Worker& worker,
                       [[maybe_unused]] bool finishing) {
#if defined(FLYWILD_ASAN)
  __sanitizer_start_switch_fiber(finishing ? nullptr : &fiber.asanFakeStack,
                                 fiber.workerStackBottom, fiber.workerStackSize);
#endif
#if defined(FLYWILD_TSAN)
  __tsan_switch_to_fiber(worker.tsanFiber, 0);
#endif
}

// The thread sanitizer's record of a fiber, made with it and destroyed once
// it has finished; and the one of the thread a worker runs on.
inline void createSanitizerFiber([[maybe_unused]] Fiber& fiber) {
#if defined(FLYWILD_TSAN)
  fiber.tsanFiber = __tsan_create_fiber(0);
#endif
}
inline void destroySanitizerFiber([[maybe_unused]] Fiber& fiber) {
#if defined(FLYWILD_TSAN)
  __tsan_destroy_fiber(fiber.tsanFiber);
#endif
}
inline void noteWorkerThread([[maybe_unused]] Worker& worker) {
#if defined(FLYWILD_TSAN)
  worker.tsanFiber = __tsan_get_current_fiber();
#endif
}

// Allocates a fiber's stack, with a guard page below it, and notes where it
// lies for the sanitizers.
class NotedStack {
  static std::size_t guard() { return boost::context::stack_traits::page_size(); }
  static const void* usable(const boost::context::stack_context& stack) {
    return static_cast<const char*>(stack.sp) - stack.size + guard();
  }

 public:
  NotedStack(Fiber& fiber, std::size_t size) : fiber_(&fiber), stacks_(size) {}

  boost::context::stack_context allocate() {
    boost::context::stack_context stack = stacks_.allocate();
    fiber_->stackBottom = static_cast<const char*>(stack.sp) - stack.size;
    fiber_->stackSize = stack.size;
#if defined(FLYWILD_ASAN)
    // The leak checker scans threads' stacks for pointers, and now this one
    // too (above its guard page).
    __lsan_register_root_region(usable(stack), stack.size - guard());
#endif
    return stack;
  }
  void deallocate(boost::context::stack_context& stack) noexcept {
#if defined(FLYWILD_ASAN)
    __lsan_unregister_root_region(usable(stack), stack.size - guard());
#endif
    stacks_.deallocate(stack);
  }

 private:
  Fiber* fiber_;
  boost::context::protected_fixedsize_stack stacks_;
};

}  // namespace flywild::fiber_detail
