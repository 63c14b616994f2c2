// The floor of the transfer: the downloader's libcurl body transfer with the same options
// and the same fwrite and fflush per block, but no event, no hop to a main thread and no
// window. What the downloader spends above this is what its events, hop and window cost.
//
//   lumidesk_floor_bench URL FILE
#include <curl/curl.h>

#include <cstdio>

namespace {

size_t writeBlock(char* data, size_t size, size_t count, void* stream) {
    auto* file = static_cast<FILE*>(stream);
    const size_t written = std::fwrite(data, size, count, file);
    std::fflush(file);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    FILE* file = std::fopen(argv[2], "ab");
    CURL* curl = curl_easy_init();
    if (!file || !curl) return 2;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBlock);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    std::fclose(file);
    curl_global_cleanup();
    return result == CURLE_OK ? 0 : 1;
}
