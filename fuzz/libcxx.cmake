# The fuzz build's compiler and standard library, set before any target exists so that all
# it compiles (the library and the fuzz targets, and the program when it is built there) is
# compiled against libc++. fuzz/run.sh configures it with clang++-22; scripts/install-deps.sh --with-fuzz
# installs that compiler, libc++ and the libFuzzer runtime.
#
# clang 22 because the code needs a libc++ that has std::expected, std::jthread and
# std::from_chars for doubles; of the libc++ versions Debian bookworm offers (16, 19, 22),
# only 22 has all three.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 22)
  message(FATAL_ERROR "SLT_FUZZ needs clang 22 or later with libc++ (configure with "
                      "CXX=clang++-22), not ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()

# Debian ships libc++ 22's headers with an older shared libc++ (libc++1-19), which lacks
# functions those headers call (from_chars for doubles, atomic waits): link libc++ and
# libc++abi statically, so that headers and library match. -static-libstdc++ means "the
# selected C++ library, statically" here.
add_compile_options(-stdlib=libc++)
add_link_options(-stdlib=libc++ -static-libstdc++)

# The library's own precondition checks (bounds of operator[], front() of an empty
# container, ...) turn out-of-range access into a crash the fuzzer sees.
add_compile_definitions(_LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_EXTENSIVE)

# Boost 1.74's Asio (under the HTTP back-end) looks for std::result_of, which libc++ 22 no
# longer has in C++23; told that std::invoke_result is there, it uses that.
add_compile_definitions(BOOST_ASIO_HAS_STD_INVOKE_RESULT=1)

# ICU is linked for its C API only; hiding its C++ API keeps any of its C++ types (built
# against libstdc++) from reaching code built against libc++.
add_compile_definitions(U_SHOW_CPLUSPLUS_API=0)

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -stdlib=libc++)
set(CMAKE_REQUIRED_LINK_OPTIONS -stdlib=libc++ -static-libstdc++)
check_cxx_source_compiles([=[
#include <charconv>
#include <expected>
#include <thread>
std::expected<double, int> parse(const char* s, const char* end) {
    double d = 0;
    if (std::from_chars(s, end, d).ec != std::errc()) return std::unexpected(1);
    return d;
}
int main() {
    const char text[] = "2.5";
    double got = 0;
    std::jthread([&] { got = parse(text, text + 3).value_or(0); }).join();
    return got == 2.5 ? 0 : 1;
}
]=] SLT_FUZZ_LIBCXX_WORKS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT SLT_FUZZ_LIBCXX_WORKS)
  message(FATAL_ERROR "libc++ for ${CMAKE_CXX_COMPILER} lacks std::expected, std::jthread or "
                      "from_chars for doubles (scripts/install-deps.sh --with-fuzz installs it)")
endif()
