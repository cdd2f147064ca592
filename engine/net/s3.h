#pragma once
// Amazon S3 client (Signature Version 4), polled from the event thread.
//
// API summary
//   S3Client s3(runtime);
//   s3.setCredentials(key, secret);          // never logged
//   s3.setEndpoint("http://127.0.0.1:4568"); // path-style for every bucket; "" = AWS virtual-hosted
//   s3.setCaFile(path);
//   s3.listObjects(bucket, region, prefix, report)
//        -> {objects = [{key, size = "123", modified = "2024-...Z", storage = "STANDARD"}, ...]}
//           every page is read (continuation tokens), in the service's key order
//   s3.download(bucket, region, key, path, report)
//        -> {progress = "0.00".."1.00"} any number of times, then {} ; the file is
//           replaced atomically and only on success
//   s3.headBucket(bucket, region, report)    -> {} or the failure table
//   s3.upload(bucket, region, key, file, storageClass, acl, report)
//        -> HEAD of the bucket first; {progress = ...}*, then {}
//   s3.deleteObject(bucket, region, key, report) -> {}
//   S3Client::regionFor("EU_WEST_1") -> "eu-west-1" (anything unknown: "us-east-1")
// Failures report {error = <S3 code or "NetworkError"/"FileError">, message, status = <HTTP status, 0 without answer>}.
// Each request carries its own region; nothing is remembered between calls.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/value.h"
#include "engine/net/http.h"
#include "engine/net/sigv4.h"

namespace eng {

class S3Client {
public:
    using Report = std::function<void(const Value&)>;

    explicit S3Client(Runtime& rt);
    ~S3Client();

    void setCredentials(std::string accessKey, std::string secret) { cred_ = {std::move(accessKey), std::move(secret)}; }
    void setEndpoint(std::string endpoint);
    const std::string& endpoint() const { return endpoint_; }
    void setCaFile(std::string path) { http_.setCaFile(std::move(path)); }
    // Keys per listing page (the service's default is 1000); tests use small pages.
    void setMaxKeys(int n) { maxKeys_ = n; }

    void listObjects(const std::string& bucket, const std::string& region, const std::string& prefix, Report report);
    void download(const std::string& bucket, const std::string& region, const std::string& key,
                  const std::string& path, Report report);
    void headBucket(const std::string& bucket, const std::string& region, Report report);
    void upload(const std::string& bucket, const std::string& region, const std::string& key,
                const std::string& file, const std::string& storageClass, const std::string& acl, Report report);
    void deleteObject(const std::string& bucket, const std::string& region, const std::string& key, Report report);

    void cancelAll() { http_.cancelAll(); }
    size_t pending() const { return http_.pending(); }

    static std::string regionFor(const std::string& identifier);
    // "0.45" for 45 of 100 bytes; "" when the total is unknown.
    static std::string progressText(uint64_t done, uint64_t total);

    // The signed request that would be sent (tests and the differential check).
    HttpRequest buildRequest(const std::string& method, const std::string& bucket, const std::string& region,
                             const std::string& key, std::vector<std::pair<std::string, std::string>> query,
                             HttpHeaders extra, std::string body, long long unixTime) const;

private:
    void listPage(std::string bucket, std::string region, std::string prefix, std::string token, Value objects,
                  int page, Report report);

    HttpClient http_;
    sigv4::Credentials cred_;
    std::string endpoint_;
    int maxKeys_ = 1000;
};

}  // namespace eng
