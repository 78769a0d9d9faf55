// Placed first on the include path of platform-neutral libraries so that a
// Win32 header there stops the build: such code belongs in src/platform/.
#error "platform-neutral code must not include <winsock2.h>; move the Win32 call behind a seam in src/platform/"
