// Time bounds under ThreadSanitizer: there every exception thrown and every
// thread that ends costs milliseconds, so a bound meant for a normal build is
// stretched by this factor; normal builds keep it as it is.
#pragma once

namespace PagvelaTest {

inline constexpr double SanitizerTimeFactor =
#if defined(__SANITIZE_THREAD__)
    5.0;
#else
    1.0;
#endif

}  // namespace PagvelaTest
