# Warnings and code generation shared by every target of ours.
option(PCW_WERROR "Treat warnings as errors" OFF)

set(PCW_WARNINGS -Wall -Wextra -Wformat=2 -Wshadow -Wcast-qual -Wundef
    -Wdouble-promotion -Wno-missing-field-initializers)
# GCC's checks for slips that compile silently: a repeated condition or branch, && for &,
# a signed value printed as unsigned (or back), a variable-length or alloca'd stack buffer.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND PCW_WARNINGS -Wduplicated-cond -Wduplicated-branches -Wlogical-op -Wformat-signedness
      -Wformat-overflow=2 -Wvla -Walloca -Wredundant-decls)
endif()
if(PCW_WERROR)
  list(APPEND PCW_WARNINGS -Werror)
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer over everything the Linux build makes
# (plugin, simulated server, tests), so that any report fails the run.
option(PCW_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (Linux only)" OFF)
if(PCW_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "PCW_SANITIZE is for the Linux build")
  endif()
  set(PCW_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${PCW_SANITIZE_FLAGS})
  add_link_options(${PCW_SANITIZE_FLAGS})
endif()

# Our own code: warnings, and a realigned stack wherever the host may call in.
function(pcw_target_defaults target)
  target_compile_options(${target} PRIVATE ${PCW_WARNINGS} -mstackrealign)
  target_compile_features(${target} PUBLIC cxx_std_17)
endfunction()

# The plugin's own code: no exceptions, no RTTI, nothing exported by default.
function(pcw_product_defaults target)
  pcw_target_defaults(${target})
  # -Wnull-dereference only here: with optimisation it misfires inside the C++ library headers.
  target_compile_options(${target} PRIVATE -Wnull-dereference -fno-exceptions -fno-rtti -fvisibility=hidden
      -fvisibility-inlines-hidden)
endfunction()

# Programs and test binaries for Windows carry their runtime inside them.
function(pcw_static_runtime target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
