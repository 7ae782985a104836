// Preloaded into the programs a benchmark run starts: counts the
// transactions each process commits to the sync truth, so the benchmark can
// say what a sync cost there without the programs knowing of it. Each
// process keeps its count in a file of its own (program name and pid) under
// CORVANE_BENCH_COMMIT_DIR, mapped into memory, so the count stands however
// the process ends.

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::atomic<long long> *gCount = nullptr;

// The truth's file, not the other SQLite stores a program may open.
bool isTruth(const char *path)
{
    return path && std::strstr(path, "/SyncServices/");
}

std::atomic<long long> *counter()
{
    static std::atomic<long long> *const mapped = []() -> std::atomic<long long> * {
        const char *dir = std::getenv("CORVANE_BENCH_COMMIT_DIR");
        if (!dir || !*dir)
            return nullptr;
        char path[4096];
        std::snprintf(path, sizeof path, "%s/%s.%ld", dir, program_invocation_short_name, long(getpid()));
        const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        void *memory = MAP_FAILED;
        if (::ftruncate(fd, sizeof(long long)) == 0)
            memory = ::mmap(nullptr, sizeof(long long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        return memory == MAP_FAILED ? nullptr : static_cast<std::atomic<long long> *>(memory);
    }();
    return mapped;
}

int countCommit(void *)
{
    if (gCount)
        gCount->fetch_add(1, std::memory_order_relaxed);
    return 0; // never turns a commit into a rollback
}

void watch(const char *path, sqlite3 *db)
{
    if (!db || !isTruth(path))
        return;
    gCount = counter();
    sqlite3_commit_hook(db, countCommit, nullptr);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int sqlite3_open_v2(const char *path, sqlite3 **db, int flags, const char *vfs)
{
    using Open = int (*)(const char *, sqlite3 **, int, const char *);
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "sqlite3_open_v2"));
    if (!real)
        return SQLITE_ERROR;
    const int rc = real(path, db, flags, vfs);
    if (rc == SQLITE_OK)
        watch(path, *db);
    return rc;
}

__attribute__((visibility("default"))) int sqlite3_open(const char *path, sqlite3 **db)
{
    return sqlite3_open_v2(path, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
}

} // extern "C"
