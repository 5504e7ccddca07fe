/* A slow GPU for end-to-end tests of the real viewer, loaded with LD_PRELOAD: once a trigger file
 * exists, every buffer the viewer makes and every program it links takes a fixed extra time, the
 * same on every run, as making a buffer of gigabytes or a program takes on a software GPU. The
 * viewer knows nothing of it: it hands GLEW the functions through glXGetProcAddressARB, which this
 * wraps. Set by the test:
 *   SLOW_GL_FROM      the trigger file
 *   SLOW_GL_DELAY_MS  the extra milliseconds a call */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

typedef void (*proc)(void);
typedef proc (*get_proc_fn)(const unsigned char*);
typedef void (*buffer_storage_fn)(unsigned int, ptrdiff_t, const void*, unsigned int);
typedef void (*link_program_fn)(unsigned int);

static buffer_storage_fn real_buffer_storage;
static link_program_fn real_link_program;

static void delay_once_triggered(void)
{
    const char* from = getenv("SLOW_GL_FROM");
    const char* delay = getenv("SLOW_GL_DELAY_MS");
    struct stat status;
    if (!from || !delay || stat(from, &status) != 0)
    {
        return;
    }
    const long ms = atol(delay);
    const struct timespec pause = {ms / 1000, (ms % 1000) * 1000 * 1000};
    nanosleep(&pause, NULL);
}

static void slow_buffer_storage(unsigned int target, ptrdiff_t size, const void* data, unsigned int flags)
{
    delay_once_triggered();
    real_buffer_storage(target, size, data, flags);
}

static void slow_link_program(unsigned int program)
{
    delay_once_triggered();
    real_link_program(program);
}

// The real function of that name, or its slow stand-in.
static proc wrapped(const char* real_name, const unsigned char* name)
{
    get_proc_fn real = (get_proc_fn)dlsym(RTLD_NEXT, real_name);
    proc found = real ? real(name) : NULL;
    if (found && strcmp((const char*)name, "glBufferStorage") == 0)
    {
        real_buffer_storage = (buffer_storage_fn)found;
        return (proc)slow_buffer_storage;
    }
    if (found && strcmp((const char*)name, "glLinkProgram") == 0)
    {
        real_link_program = (link_program_fn)found;
        return (proc)slow_link_program;
    }
    return found;
}

proc glXGetProcAddressARB(const unsigned char* name)
{
    return wrapped("glXGetProcAddressARB", name);
}

proc glXGetProcAddress(const unsigned char* name)
{
    return wrapped("glXGetProcAddress", name);
}
