// Which sanitizer a build runs under (gcc says it with __SANITIZE_*__, clang with __has_feature):
// KESTREL_THREAD_SANITIZER and KESTREL_ADDRESS_SANITIZER are 1 there, else 0.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KESTREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTREL_THREAD_SANITIZER 1
#endif
#endif
#ifndef KESTREL_THREAD_SANITIZER
#define KESTREL_THREAD_SANITIZER 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KESTREL_ADDRESS_SANITIZER
#define KESTREL_ADDRESS_SANITIZER 0
#endif
