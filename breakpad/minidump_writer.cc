/*
 * Writes a minidump of the calling thread with raw system calls and static buffers. Every stream
 * offset is computed up front from the struct sizes, the stack span and the maps size, and then
 * the pieces go out in that same order through Writer. The stack span is found by looking up the
 * stack pointer in the text of /proc/self/maps.
 */
#include "breakpad/minidump_writer.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace google_breakpad {
namespace {

// Stream types and constants of the minidump format.
constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr uint32_t kVersion = 0xa793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kLinuxMapsStream = 0x47670009;
constexpr uint16_t kArchAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kContextAmd64Full = 0x00100003;  // control and integer registers
constexpr size_t kContextSize = 1232;
constexpr size_t kMaxStack = 32 * 1024;
constexpr size_t kMapsSize = 256 * 1024;

#pragma pack(push, 4)
// Packing to 4 keeps these structs free of 8-byte padding, so the offsets computed from sizeof
// follow the bytes actually written.
struct Location {
  uint32_t size;
  uint32_t rva;
};
struct Header {
  uint32_t signature, version, stream_count, stream_directory_rva, checksum, time_date_stamp;
  uint64_t flags;
};
struct Directory {
  uint32_t type;
  Location location;
};
struct Thread {
  uint32_t thread_id, suspend_count, priority_class, priority;
  uint64_t teb;
  uint64_t stack_start;
  Location stack;
  Location context;
};
struct Exception {
  uint32_t thread_id, alignment;
  uint32_t code, flags;
  uint64_t record, address;
  uint32_t parameter_count, unused;
  uint64_t information[15];
  Location context;
};
struct SystemInfo {
  uint16_t architecture, level, revision;
  uint8_t processors, product_type;
  uint32_t major, minor, build, platform, csd_version_rva;
  uint16_t suite_mask, reserved;
  uint32_t cpu[6];
};
#pragma pack(pop)

// Static buffers: the crash path allocates nothing.
uint8_t g_context[kContextSize];
// Map text beyond this size is cut off.
char g_maps[kMapsSize];

// Appends to fd_ and retries partial writes; offset_ counts the bytes written so far.
class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  uint32_t offset() const { return offset_; }
  bool Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = write(fd_, p, size);
      // An error or a zero-length write stops the dump.
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
      offset_ += static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint32_t offset_ = 0;
};

void Put64(size_t at, uint64_t value) { memcpy(g_context + at, &value, sizeof(value)); }

// Zeroes the context, sets its flags word and copies the general registers into consecutive 8-byte
// slots; with no context, or off x86_64, only the flags are set.
void FillContext(const void* uc) {
  memset(g_context, 0, sizeof(g_context));
  uint32_t flags = kContextAmd64Full;
  memcpy(g_context + 48, &flags, sizeof(flags));
#if defined(__x86_64__)
  if (!uc) return;
  const greg_t* r = static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs;
  const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                       REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15,
                       REG_RIP};
  // Seventeen registers fill bytes 120 through 255, with RIP last.
  for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) Put64(120 + 8 * i, r[order[i]]);
  uint32_t eflags = static_cast<uint32_t>(r[REG_EFL]);
  memcpy(g_context + 68, &eflags, sizeof(eflags));
#endif
}

// Uses the interrupted thread's saved RSP when there is a context, else the current frame address.
uint64_t StackPointer(const void* uc) {
#if defined(__x86_64__)
  if (uc) return static_cast<uint64_t>(static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs[REG_RSP]);
#endif
  return reinterpret_cast<uint64_t>(__builtin_frame_address(0));
}

// Reads until end of file, an error or a full buffer; returns 0 if the file can't be opened, which
// leaves the maps stream empty.
size_t ReadMaps() {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t used = 0;
  while (used < sizeof(g_maps)) {
    ssize_t n = read(fd, g_maps + used, sizeof(g_maps) - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(fd);
  return used;
}

// Accepts only lowercase hex and stops at the first other character, leaving *p on it.
uint64_t ParseHex(const char** p, const char* end) {
  uint64_t value = 0;
  while (*p < end) {
    char c = **p;
    int digit = c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint64_t>(digit);
    ++*p;
  }
  return value;
}

// End of the mapping that holds |address|, from the memory map text.
uint64_t MappingEnd(uint64_t address, size_t maps_size) {
  const char* p = g_maps;
  const char* end = g_maps + maps_size;
  // Each line starts "start-stop"; for the line "7ffc1000-7ffc3000 rw-p" and the address 7ffc2000
  // the result is 7ffc3000.
  while (p < end) {
    const uint64_t start = ParseHex(&p, end);
    if (p < end && *p == '-') ++p;
    const uint64_t stop = ParseHex(&p, end);
    if (address >= start && address < stop) return stop;
    while (p < end && *p != '\n') ++p;
    if (p < end) ++p;
  }
  // If no mapping holds the address, the stack copy comes out empty.
  return address;
}

}  // namespace

bool WriteMinidump(const char* path, int sig, const siginfo_t* info, const void* uc) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  Writer out(fd);
  const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  const size_t maps_size = ReadMaps();
  FillContext(uc);
  const uint64_t sp = StackPointer(uc);
  uint64_t stack_end = MappingEnd(sp, maps_size);
  // The stack grows down, so the live frames lie above sp; the copy stops at 32 KiB.
  if (stack_end > sp + kMaxStack) stack_end = sp + kMaxStack;
  // For example, sp 0x7ffc2800 with mapping end 0x7ffc3000 gives 0x800, or 2048 bytes.
  const uint32_t stack_size = static_cast<uint32_t>(stack_end - sp);

  // Layout: header, directory (4 streams), system info, exception, thread
  // list, context, stack, maps.
  const uint32_t kStreams = 4;
  const uint32_t dir_rva = sizeof(Header);
  const uint32_t sysinfo_rva = dir_rva + kStreams * sizeof(Directory);
  const uint32_t exception_rva = sysinfo_rva + sizeof(SystemInfo);
  const uint32_t threads_rva = exception_rva + sizeof(Exception);
  // The thread list is a 4-byte count followed by the one Thread record.
  const uint32_t threads_size = 4 + sizeof(Thread);
  const uint32_t context_rva = threads_rva + threads_size;
  const uint32_t stack_rva = context_rva + kContextSize;
  // The maps come last because their size varies.
  const uint32_t maps_rva = stack_rva + stack_size;

  Header header = {kSignature, kVersion, kStreams, dir_rva, 0,
                   static_cast<uint32_t>(time(nullptr)), 0};
  Directory dirs[kStreams] = {
      {kSystemInfoStream, {sizeof(SystemInfo), sysinfo_rva}},
      {kExceptionStream, {sizeof(Exception), exception_rva}},
      {kThreadListStream, {threads_size, threads_rva}},
      {kLinuxMapsStream, {static_cast<uint32_t>(maps_size), maps_rva}},
  };
  SystemInfo sysinfo;
  memset(&sysinfo, 0, sizeof(sysinfo));
  sysinfo.architecture = kArchAmd64;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // Clamped to 1..255 to fit the one-byte field.
  sysinfo.processors = static_cast<uint8_t>(cpus > 255 ? 255 : (cpus < 1 ? 1 : cpus));
  sysinfo.platform = kPlatformLinux;
  Exception exception;
  memset(&exception, 0, sizeof(exception));
  exception.thread_id = tid;
  exception.code = static_cast<uint32_t>(sig);
  if (info) {
    exception.flags = static_cast<uint32_t>(info->si_code);
    exception.address = reinterpret_cast<uint64_t>(info->si_addr);
  }
  exception.context = {kContextSize, context_rva};
  uint32_t thread_count = 1;
  Thread thread;
  memset(&thread, 0, sizeof(thread));
  thread.thread_id = tid;
  thread.stack_start = sp;
  thread.stack = {stack_size, stack_rva};
  thread.context = {kContextSize, context_rva};

  // The order must match the offsets above; the first failed write stops the rest and leaves a
  // partial file.
  bool ok = out.Write(&header, sizeof(header)) && out.Write(dirs, sizeof(dirs)) &&
            out.Write(&sysinfo, sizeof(sysinfo)) && out.Write(&exception, sizeof(exception)) &&
            out.Write(&thread_count, sizeof(thread_count)) && out.Write(&thread, sizeof(thread)) &&
            out.Write(g_context, sizeof(g_context)) &&
            out.Write(reinterpret_cast<const void*>(sp), stack_size) &&
            out.Write(g_maps, maps_size);
  // Flushing to disk before the process dies; a failure here also makes the result false.
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace google_breakpad
