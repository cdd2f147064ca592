#pragma once
// AWS Signature Version 4 for S3 requests, on OpenSSL HMAC-SHA256.
//
// API summary (namespace eng::sigv4)
//   uriEncode(text, encodeSlash)        RFC 3986 unreserved kept, every other byte %XX (upper case)
//   canonicalQuery(params)              sorted, encoded "a=1&b=2" (also the URL's query)
//   canonicalRequest(request, &signed)  the canonical request and its signed-header list
//   stringToSign(request, region, service)
//   authorization(request, credentials, region, service)   the Authorization header value
//   amzDate(unixSeconds)                "20130524T000000Z"
//   kEmptyPayloadHash                   SHA-256 of no bytes
//
// Request.path is the raw object path ("/bucket/my key.txt"); it is encoded
// once here (S3 does not double-encode). Every header given is signed, with
// host added when absent; x-amz-date must be among them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eng::sigv4 {

inline constexpr const char* kEmptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Credentials {
    std::string accessKey;
    std::string secret;
};

struct Request {
    std::string method = "GET";
    std::string host;                                         // "bucket.s3.amazonaws.com" or "127.0.0.1:4568"
    std::string path = "/";                                   // raw, not yet encoded
    std::vector<std::pair<std::string, std::string>> query;   // raw names and values
    std::vector<std::pair<std::string, std::string>> headers; // any case; x-amz-date required
    std::string payloadHash = kEmptyPayloadHash;
};

std::string uriEncode(std::string_view text, bool encodeSlash);
std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>>& query);
std::string canonicalRequest(const Request& req, std::string* signedHeaders = nullptr);
std::string stringToSign(const Request& req, const std::string& region, const std::string& service = "s3");
std::string signature(const Request& req, const Credentials& cred, const std::string& region,
                      const std::string& service = "s3");
std::string authorization(const Request& req, const Credentials& cred, const std::string& region,
                          const std::string& service = "s3");
std::string amzDate(long long unixSeconds);

}  // namespace eng::sigv4
