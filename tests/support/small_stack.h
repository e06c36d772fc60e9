// Runs a piece of a test on a thread whose stack is as small as a process
// started under `prlimit --stack=1048576` gets, so that work whose stack use
// grows with the nesting of its input overflows here instead of passing on
// the roomier stack of the test's own thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

namespace tolvy::testsupport {

inline constexpr size_t kSmallStack = size_t{1} << 20;

// Runs `work` on a new thread with a stack of `bytes` and waits for it.
// Google Test's assertions inside `work` count as usual (fatal ones end only
// `work`).
inline void RunOnSmallStack(const std::function<void()>& work, size_t bytes = kSmallStack) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int made = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace tolvy::testsupport
