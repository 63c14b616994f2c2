// The transfer under a file size limit, as a program of its own: the test that starts it
// runs the package server's threads, and a process with threads must not be forked to
// run more than exec. Writes the result and the events to the report file.
//   transfer_short_write_child <address> <target> <size limit> <report>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/EventRecorder.h"
#include "transfer/CurlWrapper.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    EventRecorder& recorder = EventRecorder::instance();
    recorder.reset();
    signal(SIGXFSZ, SIG_IGN);  // the write comes back short instead of killing us
    rlimit limit{static_cast<rlim_t>(std::atoll(argv[3])), RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int result = CurlWrapper::SyncDownloadToFile(argv[1], argv[2], 0);
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);  // room for the report
    std::ofstream out(argv[4]);
    out << result << "\n";
    for (const auto& e : recorder.events()) out << e.itype << " " << e.status << " " << e.iMessage << "\n";
    out.close();
    return out ? 0 : 3;
}
