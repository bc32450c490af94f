// A pthread with an explicit stack size; std::thread offers no way to set
// one. The exception of the worker travels back as an exception_ptr. To
// measure, the stack is memory of our own, painted with a pattern: the
// bytes no longer holding it are those the thread touched.
#include "testing/small_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace morvaxel::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSanitizerScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kSanitizerScale = 8;
#else
constexpr std::size_t kSanitizerScale = 1;
#endif
#else
constexpr std::size_t kSanitizerScale = 1;
#endif

struct Job {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void* run_job(void* arg) {
  Job* job = static_cast<Job*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

std::size_t small_stack_bytes() { return 256 * 1024 * kSanitizerScale; }

void run_on_small_stack(const std::function<void()>& fn,
                        std::size_t stack_bytes) {
  Job job{&fn, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    throw std::runtime_error("cannot start a test thread: error " +
                             std::to_string(rc));
  }
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

std::size_t run_measuring_stack(const std::function<void()>& fn,
                                std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* base = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
  mprotect(base, page, PROT_NONE);  // an overflow faults instead of writing on
  unsigned char* stack = static_cast<unsigned char*>(base) + page;
  std::memset(stack, 0xA5, bytes);

  Job job{&fn, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, bytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc == 0) pthread_join(thread, nullptr);
  std::size_t untouched = 0;
  while (untouched < bytes && stack[untouched] == 0xA5) ++untouched;
  munmap(base, bytes + page);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  if (job.error) std::rethrow_exception(job.error);
  return bytes - untouched;
}

}  // namespace morvaxel::testing
