#include "tftp.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>

namespace koraxctl {
namespace {

struct Upload {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
    Progress* progress;
    bool answered = false;
};

size_t ReadChunk(char* buffer, size_t size, size_t count, void* user) {
    Upload& u = *static_cast<Upload*>(user);
    // At the end of the bytes n is 0, which tells libcurl that the upload is complete.
    const size_t n = std::min(size * count, u.bytes->size() - u.at);
    std::memcpy(buffer, u.bytes->data() + u.at, n);
    u.at += n;
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    Upload& u = *static_cast<Upload*>(user);
    u.answered |= sent > 0;
    u.progress->update(static_cast<size_t>(sent));
    return 0;
}

}  // namespace

TftpResult TftpPut(const std::string& host, uint16_t port, const std::string& name,
                   const std::vector<uint8_t>& bytes, Progress& progress, int timeout_ms) {
    TftpResult result;
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CURL* curl = initialised ? curl_easy_init() : nullptr;
    if (!curl) {
        result.error = "libcurl did not start";
        return result;
    }
    const bool v6 = host.find(':') != std::string::npos;
    const std::string url =
        "tftp://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" + name;
    Upload upload{&bytes, 0, &progress};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    // The monitor's receiver takes plain 512-byte blocks and answers no options.
    curl_easy_setopt(curl, CURLOPT_TFTP_NO_OPTIONS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &upload);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((timeout_ms + 999) / 1000));
    const auto start = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.answered = upload.answered;
    if (rc != CURLE_OK)
        result.error = error[0] ? error : curl_easy_strerror(rc);
    return result;
}

}  // namespace koraxctl
