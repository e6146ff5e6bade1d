# The warnings our own code builds with, in the ARM build and in the host
# builds of tests/fuzz and tests/bench alike.  libfdt's and GoogleTest's
# headers come in as system headers, so only our own code is held to them.
# -Werror covers the preprocessor's warnings on assembly files; the
# assembler's own need --fatal-warnings.
set(KEVRA_WARNING_FLAGS -Wall -Wextra -Wshadow -Werror
  $<$<COMPILE_LANGUAGE:ASM>:-Wa,--fatal-warnings>)
