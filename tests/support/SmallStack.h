// Runs an action on a thread with a small stack, where unbounded recursion
// crashes instead of passing unnoticed on the main thread's 8 MiB.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/FailureOf.h"

namespace PagvelaTest {

inline constexpr std::size_t SmallStackBytes = 256 * 1024;

// The library failure that AAction raises on such a thread, as FailureOf gives
// it; another exception gives "<other exception: ...>".
template <class F>
std::string FailureOnSmallStack(F&& AAction) {
  struct TJob {
    std::function<void()> Action;
    std::string Result;
  } Job{std::forward<F>(AAction), {}};
  const auto Run = [](void* AJob) -> void* {
    auto* J = static_cast<TJob*>(AJob);
    try {
      J->Result = FailureOf(J->Action);
    } catch (const std::exception& E) {
      J->Result = std::string("<other exception: ") + E.what() + ">";
    }
    return nullptr;
  };
  pthread_attr_t Attr;
  pthread_attr_init(&Attr);
  pthread_attr_setstacksize(&Attr, SmallStackBytes);
  pthread_t Thread;
  const int Rc = pthread_create(&Thread, &Attr, Run, &Job);
  pthread_attr_destroy(&Attr);
  if (Rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(Thread, nullptr);
  return Job.Result;
}

}  // namespace PagvelaTest
