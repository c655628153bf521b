// The operating-system calls the platform layer makes for files, sockets,
// threads and random bytes, each replaceable by name for the whole process, so a test can
// fail, shorten or interrupt any of them (see testing/faults). Nothing else in
// the engine calls the system for these; it calls the platform layer.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>

// X(name, result type, parameters, arguments): every call of the table, with
// the shape its replacement must have. A replacement behaves as the system
// call does: it sets errno and returns -1 (null for pointers) on failure.
#define VPL_SYSCALLS(X)                                                                                                \
    X(open, int, (const char* path, int flags, mode_t mode), (path, flags, mode))                                      \
    X(openat, int, (int dirFd, const char* path, int flags, mode_t mode), (dirFd, path, flags, mode))                  \
    X(read, ssize_t, (int fd, void* buf, size_t count), (fd, buf, count))                                              \
    X(write, ssize_t, (int fd, const void* buf, size_t count), (fd, buf, count))                                       \
    X(pread, ssize_t, (int fd, void* buf, size_t count, off_t offset), (fd, buf, count, offset))                       \
    X(pwrite, ssize_t, (int fd, const void* buf, size_t count, off_t offset), (fd, buf, count, offset))                \
    X(lseek, off_t, (int fd, off_t offset, int whence), (fd, offset, whence))                                          \
    X(ftruncate, int, (int fd, off_t length), (fd, length))                                                            \
    X(fsync, int, (int fd), (fd))                                                                                      \
    X(fdatasync, int, (int fd), (fd))                                                                                  \
    X(syncfs, int, (int fd), (fd))                                                                                     \
    X(sync_file_range, int, (int fd, off_t offset, off_t count, unsigned int flags), (fd, offset, count, flags))       \
    X(close, int, (int fd), (fd))                                                                                      \
    X(rename, int, (const char* from, const char* to), (from, to))                                                     \
    X(renameat2, int, (int fromDir, const char* from, int toDir, const char* to, unsigned int flags),                  \
      (fromDir, from, toDir, to, flags))                                                                               \
    X(unlink, int, (const char* path), (path))                                                                         \
    X(mkdir, int, (const char* path, mode_t mode), (path, mode))                                                       \
    X(rmdir, int, (const char* path), (path))                                                                          \
    X(access, int, (const char* path, int mode), (path, mode))                                                         \
    X(utimes, int, (const char* path, const struct timeval* times), (path, times))                                     \
    X(stat, int, (const char* path, struct stat* st), (path, st))                                                      \
    X(lstat, int, (const char* path, struct stat* st), (path, st))                                                     \
    X(fstat, int, (int fd, struct stat* st), (fd, st))                                                                 \
    X(fstatat, int, (int dirFd, const char* path, struct stat* st, int flags), (dirFd, path, st, flags))               \
    X(statx, int, (int dirFd, const char* path, int flags, unsigned int mask, struct statx* st),                       \
      (dirFd, path, flags, mask, st))                                                                                  \
    X(statvfs, int, (const char* path, struct statvfs* st), (path, st))                                                \
    X(opendir, DIR*, (const char* path), (path))                                                                       \
    X(fdopendir, DIR*, (int fd), (fd))                                                                                 \
    X(readdir, struct dirent*, (DIR * dir), (dir))                                                                     \
    X(closedir, int, (DIR * dir), (dir))                                                                               \
    X(socket, int, (int domain, int type, int protocol), (domain, type, protocol))                                     \
    X(connect, int, (int fd, const struct sockaddr* addr, socklen_t len), (fd, addr, len))                             \
    X(bind, int, (int fd, const struct sockaddr* addr, socklen_t len), (fd, addr, len))                                \
    X(listen, int, (int fd, int backlog), (fd, backlog))                                                               \
    X(accept4, int, (int fd, struct sockaddr* addr, socklen_t* len, int flags), (fd, addr, len, flags))                \
    X(shutdown, int, (int fd, int how), (fd, how))                                                                     \
    X(send, ssize_t, (int fd, const void* buf, size_t len, int flags), (fd, buf, len, flags))                          \
    X(sendto, ssize_t,                                                                                                 \
      (int fd, const void* buf, size_t len, int flags, const struct sockaddr* addr, socklen_t addrLen),                \
      (fd, buf, len, flags, addr, addrLen))                                                                            \
    X(recv, ssize_t, (int fd, void* buf, size_t len, int flags), (fd, buf, len, flags))                                \
    X(recvfrom, ssize_t, (int fd, void* buf, size_t len, int flags, struct sockaddr* addr, socklen_t* addrLen),        \
      (fd, buf, len, flags, addr, addrLen))                                                                            \
    X(setsockopt, int, (int fd, int level, int name, const void* value, socklen_t len), (fd, level, name, value, len)) \
    X(getsockopt, int, (int fd, int level, int name, void* value, socklen_t* len), (fd, level, name, value, len))      \
    X(fcntl, int, (int fd, int cmd, long arg), (fd, cmd, arg))                                                         \
    X(ioctl, int, (int fd, unsigned long request, void* arg), (fd, request, arg))                                      \
    X(poll, int, (struct pollfd * fds, nfds_t count, int timeoutMs), (fds, count, timeoutMs))                          \
    X(epoll_create1, int, (int flags), (flags))                                                                        \
    X(epoll_ctl, int, (int epfd, int op, int fd, struct epoll_event* event), (epfd, op, fd, event))                    \
    X(epoll_wait, int, (int epfd, struct epoll_event* events, int max, int timeoutMs), (epfd, events, max, timeoutMs)) \
    X(pipe2, int, (int* fds, int flags), (fds, flags))                                                                 \
    X(socketpair, int, (int domain, int type, int protocol, int* fds), (domain, type, protocol, fds))                  \
    X(getrandom, ssize_t, (void* buf, size_t len, unsigned int flags), (buf, len, flags))                              \
    X(inotify_init1, int, (int flags), (flags))                                                                        \
    X(inotify_add_watch, int, (int fd, const char* path, uint32_t mask), (fd, path, mask))                             \
    X(inotify_rm_watch, int, (int fd, int wd), (fd, wd))                                                               \
    /* The system's own returns its error number; a replacement may set errno */                                       \
    /* and return -1 instead. */                                                                                       \
    X(pthread_create, int, (pthread_t * thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg),         \
      (thread, attr, start, arg))

// VPLSyscall_<name>_t: the shape of each call.
#define VPL_SYSCALL_TYPEDEF(name, ret, params, args) typedef ret(*VPLSyscall_##name##_t) params;
VPL_SYSCALLS(VPL_SYSCALL_TYPEDEF)
#undef VPL_SYSCALL_TYPEDEF

// Any entry of the table; cast to and from the VPLSyscall_<name>_t of its name.
typedef void (*VPLSyscall_fn_t)(void);

// Replaces the named call (null puts the system's own back). 0, or
// VPL_ERR_NOENT for a name the table does not hold.
int VPLSyscall_Set(const char* name, VPLSyscall_fn_t fn);
// The entry the platform layer calls now; null for an unknown name.
VPLSyscall_fn_t VPLSyscall_Get(const char* name);
// The system's own entry, for replacements that pass a call on.
VPLSyscall_fn_t VPLSyscall_GetSystem(const char* name);
// The names in table order: null gives the first, the last gives null.
const char* VPLSyscall_Next(const char* name);
// Puts the system's own entry back in every slot.
void VPLSyscall_ResetAll(void);
// An entry that calls whatever the table holds for the name at the time of
// each call; for a library with a call table of its own (SQLite's), so its
// calls follow every later replacement here. Null for an unknown name.
VPLSyscall_fn_t VPLSyscall_GetDispatcher(const char* name);
