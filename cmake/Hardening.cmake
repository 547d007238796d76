# Optimised builds (the shipped ones) get the hardening Debian builds its packages with
# (dpkg-buildflags with hardening=+all): checked buffer functions, strong stack protector, format
# string checks, position-independent executables and full RELRO. Debug and sanitizer builds stay
# as they are: _FORTIFY_SOURCE needs optimisation, and the sanitizers check more than it does.
include(CheckPIESupported)

set(optimised_types Release RelWithDebInfo MinSizeRel)
if(CMAKE_BUILD_TYPE IN_LIST optimised_types AND NOT PELLORA_SANITIZE AND NOT PELLORA_TSAN)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  check_pie_supported(LANGUAGES CXX)
  if(WIN32)
    # mingw-w64's C library has no stack protector of its own: GCC links its libssp when the
    # option is given at link time too.
    add_link_options(-fstack-protector-strong)
  else()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
endif()
