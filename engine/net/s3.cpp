/*
 * Builds signed S3 requests, sends them through one HTTP client and turns the answers into tables
 * for the caller's report function. Each network operation goes through buildRequest, which signs
 * with the stored credentials, and then hands the request to http_ with a callback. Listing
 * repeats this page by page and carries the collected objects along; upload chains a HEAD and a
 * PUT. The credentials, endpoint and page size are read when a request is built, so a change made
 * midway affects the later steps of a listing or an upload. An empty report function is allowed.
 */
#include "engine/net/s3.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include "engine/core/log.h"
#include "engine/io/crypto.h"
#include "engine/io/files.h"
#include "engine/io/text.h"

namespace eng {

namespace {

// The listing and error bodies are small, flat XML documents; these helpers
// read the few elements the client needs. Inside element text "<" is always
// escaped, so a tag search cannot be fooled by a key's content.
std::string xmlDecode(std::string_view s) {
    // Scans once from left to right and never rereads its own output, so "&amp;lt;" becomes "&lt;"
    // and is not decoded a second time. Unknown entities are copied unchanged.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        size_t semi = s.find(';', i);
        // An ampersand with no semicolon anywhere after it is plain text; only that one character
        // is consumed.
        if (semi == std::string_view::npos) {
            out += s[i];
            continue;
        }
        std::string_view ent = s.substr(i + 1, semi - i - 1);
        unsigned long cp = 0;
        bool numeric = false;
        if (ent == "amp") out += '&';
        else if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            // A numeric reference is decimal or, after an x, hexadecimal: "&#233;" and "&#xE9;"
            // both give 233. The size test above guarantees that num has at least one character.
            numeric = true;
            std::string num(ent.substr(1));
            char* end = nullptr;
            cp = (num[0] == 'x' || num[0] == 'X') ? std::strtoul(num.c_str() + 1, &end, 16)
                                                   : std::strtoul(num.c_str(), &end, 10);
            // Leftover characters, as in "&#12a;", a zero and values past the last Unicode code
            // point leave the reference in the text as it was. A lone "x" also ends here, because
            // it parses to zero.
            if (!end || *end != '\0' || cp == 0 || cp > 0x10FFFF) {
                out += s.substr(i, semi - i + 1);
                i = semi;
                continue;
            }
        } else {
            out += s.substr(i, semi - i + 1);
            i = semi;
            continue;
        }
        // The code point is written as UTF-8 in one to four bytes, with six bits in each byte
        // after the first. For 233 (0xE9) the two-byte case gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29
        // = 0xA9.
        if (numeric) {
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        // Moves to the semicolon; the loop's own increment then steps past it.
        i = semi;
    }
    return out;
}

// Text of the first <tag>...</tag> in s, decoded; nullopt when absent.
std::optional<std::string> xmlText(std::string_view s, const std::string& tag) {
    // The opening tag must match exactly, without attributes, and nesting is not tracked: the
    // first closing tag after it ends the text. An element that is present but empty gives an
    // empty string, not nullopt.
    std::string open = "<" + tag + ">";
    std::string close = "</" + tag + ">";
    size_t a = s.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    a += open.size();
    size_t b = s.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    return xmlDecode(s.substr(a, b - a));
}

// Collects the contents of the elements with this tag, in document order and still encoded. The
// views point into s, so that text must outlive them. An element without its closing tag ends the
// search.
std::vector<std::string_view> xmlBlocks(std::string_view s, const std::string& tag) {
    std::vector<std::string_view> out;
    std::string open = "<" + tag + ">";
    std::string close = "</" + tag + ">";
    size_t at = 0;
    for (;;) {
        size_t a = s.find(open, at);
        if (a == std::string_view::npos) break;
        size_t b = s.find(close, a);
        if (b == std::string_view::npos) break;
        out.push_back(s.substr(a + open.size(), b - a - open.size()));
        at = b + close.size();
    }
    return out;
}

// Builds the failure table. Its "error" field is what sets it apart from success and progress
// tables, and upload relies on that to see whether its bucket check failed.
Value failure(const std::string& error, const std::string& message, long status) {
    Value v = Value::table();
    v.set("error", error);
    v.set("message", message);
    v.set("status", static_cast<double>(status));
    return v;
}

// Without an answer, the transport's error text is passed on with status 0. Otherwise code and
// message come from the XML body, each with its own fallback, so neither is left empty: a 500
// without a body gives the code "HTTP 500" and the message "status 500".
Value failureOf(const HttpResponse& r) {
    if (!r.answered()) return failure("NetworkError", r.error, 0);
    std::string code = xmlText(r.body, "Code").value_or("");
    std::string message = xmlText(r.body, "Message").value_or("");
    if (code.empty()) {
        // HEAD answers carry no body; name the common cases the way the service does.
        if (r.status == 404) code = "NotFound";
        else if (r.status == 403) code = "Forbidden";
        else if (r.status == 301) code = "PermanentRedirect";
        else code = "HTTP " + std::to_string(r.status);
    }
    if (message.empty()) message = "status " + std::to_string(r.status);
    return failure(code, message, r.status);
}

// Only the text after the last dot counts, in any letter case: "me.JPG" gives image/jpeg. A key
// with no dot or an unlisted ending gets the generic binary type.
std::string contentTypeFor(const std::string& key) {
    auto dot = key.rfind('.');
    std::string ext = dot == std::string::npos ? "" : key.substr(dot + 1);
    ext = text::asciiLower(ext);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "json") return "application/json";
    if (ext == "zip") return "application/zip";
    return "application/octet-stream";
}

}  // namespace

S3Client::S3Client(Runtime& rt) : http_(rt) {}
S3Client::~S3Client() = default;

// Trailing slashes are removed. A string made only of slashes becomes empty and so selects the AWS
// hosts in buildRequest.
void S3Client::setEndpoint(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    endpoint_ = std::move(endpoint);
}

// Matching is exact, so a string already written as "eu-west-1" is not found and also gives
// "us-east-1".
std::string S3Client::regionFor(const std::string& identifier) {
    static const std::map<std::string, std::string> table = {
        {"US_EAST_1", "us-east-1"},           {"US_EAST_2", "us-east-2"},
        {"US_WEST_1", "us-west-1"},           {"US_WEST_2", "us-west-2"},
        {"CA_CENTRAL_1", "ca-central-1"},     {"EU_WEST_1", "eu-west-1"},
        {"EU_WEST_2", "eu-west-2"},           {"EU_CENTRAL_1", "eu-central-1"},
        {"AP_SOUTH_1", "ap-south-1"},         {"AP_SOUTHEAST_1", "ap-southeast-1"},
        {"AP_SOUTHEAST_2", "ap-southeast-2"}, {"AP_NORTHEAST_1", "ap-northeast-1"},
        {"AP_NORTHEAST_2", "ap-northeast-2"}, {"SA_EAST_1", "sa-east-1"},
    };
    auto it = table.find(identifier);
    return it == table.end() ? "us-east-1" : it->second;
}

std::string S3Client::progressText(uint64_t done, uint64_t total) {
    if (total == 0) return "";
    // Capping done at total keeps the result within 0.00 to 1.00. The small addition below makes
    // up for binary rounding: 29 of 100 bytes gives 28.999..., which would otherwise be cut to 28.
    double f = static_cast<double>(std::min(done, total)) / static_cast<double>(total);
    // Floor to the hundredth: "1.00" only once every byte has moved.
    long hundredths = static_cast<long>(f * 100.0 + 1e-9);
    // That addition can also lift a nearly finished large transfer to 100. With one byte left of
    // 10^12 the sum is just above 100, so it is held at 99.
    if (hundredths >= 100 && done < total) hundredths = 99;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld.%02ld", hundredths / 100, hundredths % 100);
    return buf;
}

// Makes the signature and the outgoing request from the same pieces, so that the service can
// recompute the signature from what it receives. The time is a parameter, which makes the result
// repeatable for given arguments, credentials and endpoint.
HttpRequest S3Client::buildRequest(const std::string& method, const std::string& bucket, const std::string& region,
                                   const std::string& key, std::vector<std::pair<std::string, std::string>> query,
                                   HttpHeaders extra, std::string body, long long unixTime) const {
    std::string scheme, host, path;
    if (!endpoint_.empty()) {
        // An endpoint without a scheme is taken as https, and anything after its host and port is
        // dropped. The bucket goes into the path: bucket "b" with key "a/c" gives "/b/a/c", and
        // without a key "/b/".
        auto sep = endpoint_.find("://");
        scheme = sep == std::string::npos ? "https" : endpoint_.substr(0, sep);
        host = sep == std::string::npos ? endpoint_ : endpoint_.substr(sep + 3);
        auto slash = host.find('/');
        if (slash != std::string::npos) host = host.substr(0, slash);
        path = "/" + bucket + (key.empty() ? std::string("/") : "/" + key);
    } else {
        // Here the bucket is part of the host name and the path holds only the key, so a request
        // on the bucket itself has the path "/".
        scheme = "https";
        host = bucket + ".s3." + region + ".amazonaws.com";
        path = "/" + key;
    }
    sigv4::Request sr;
    sr.method = method;
    sr.host = host;
    // The path stays unencoded here because canonicalRequest encodes it. Encoding it twice would
    // turn "%20" into "%2520" and the signature would not match the URL.
    sr.path = path;
    sr.query = query;
    sr.payloadHash = body.empty() ? sigv4::kEmptyPayloadHash : crypto::sha256Hex(body);
    // All headers in this list are signed, so the extra ones and the three below must be in place
    // before authorization runs. The signing date is also read from x-amz-date.
    sr.headers = extra;
    sr.headers.emplace_back("Host", host);
    sr.headers.emplace_back("x-amz-content-sha256", sr.payloadHash);
    sr.headers.emplace_back("x-amz-date", sigv4::amzDate(unixTime));

    HttpRequest req;
    req.method = method;
    // The URL uses the same encoding functions as the canonical request, so parameter order and
    // escapes agree with the signed text.
    std::string q = sigv4::canonicalQuery(query);
    req.url = scheme + "://" + host + sigv4::uriEncode(path, false) + (q.empty() ? "" : "?" + q);
    req.headers = sr.headers;
    // Goes only into the outgoing headers, since it contains the signature and cannot be part of
    // what is signed.
    req.headers.emplace_back("Authorization", sigv4::authorization(sr, cred_, region));
    req.body = std::move(body);
    return req;
}

// Starts the chain of pages with no token, an empty array and page number 1. The caller gets one
// result, after the last page or at the first failure.
void S3Client::listObjects(const std::string& bucket, const std::string& region, const std::string& prefix,
                           Report report) {
    listPage(bucket, region, prefix, "", Value::array(), 1, std::move(report));
}

void S3Client::listPage(std::string bucket, std::string region, std::string prefix, std::string token,
                        Value objects, int page, Report report) {
    std::vector<std::pair<std::string, std::string>> q = {
        {"list-type", "2"}, {"prefix", prefix}, {"max-keys", std::to_string(maxKeys_)}};
    if (!token.empty()) q.emplace_back("continuation-token", token);
    HttpRequest req = buildRequest("GET", bucket, region, "", q, {}, "", std::time(nullptr));
    // The callback uses this object to request the next page, so the client must still exist when
    // the answer arrives.
    http_.send(std::move(req), [this, bucket, region, prefix, token, objects, page,
                                report = std::move(report)](const HttpResponse& r) {
        // A failure on a later page discards the objects gathered so far; the caller sees only the
        // failure table.
        if (!r.ok()) {
            if (report) report(failureOf(r));
            return;
        }
        // A successful status alone does not prove that the body is a listing. The search text
        // leaves out the closing bracket because the root element carries a namespace attribute.
        if (r.body.find("<ListBucketResult") == std::string::npos) {
            if (report) report(failure("BadListing", "the listing could not be read", r.status));
            return;
        }
        // A missing field gets a default and the entry is kept. The size remains the text the
        // service sent.
        for (std::string_view c : xmlBlocks(r.body, "Contents")) {
            Value o = Value::table();
            o.set("key", xmlText(c, "Key").value_or(""));
            o.set("size", xmlText(c, "Size").value_or("0"));
            o.set("modified", xmlText(c, "LastModified").value_or(""));
            o.set("storage", xmlText(c, "StorageClass").value_or(""));
            objects.push(o);
        }
        bool truncated = xmlText(r.body, "IsTruncated").value_or("false") == "true";
        std::string next = xmlText(r.body, "NextContinuationToken").value_or("");
        // Comparing with the previous token catches an immediate repeat but not a cycle such as A,
        // B, A; the page limit ends that one.
        if (truncated) {
            // A truncated page without a fresh token would loop forever; report it.
            if (next.empty() || next == token || page >= 100000) {
                if (report) report(failure("BadListing", "the listing's continuation is broken", r.status));
                return;
            }
            listPage(bucket, region, prefix, next, objects, page + 1, report);
            return;
        }
        Value done = Value::table();
        done.set("objects", objects);
        if (report) report(done);
    });
}

void S3Client::download(const std::string& bucket, const std::string& region, const std::string& key,
                        const std::string& path, Report report) {
    HttpRequest req = buildRequest("GET", bucket, region, key, {}, {}, "", std::time(nullptr));
    req.downloadPath = path;
    req.timeoutMs = 600000;  // packages may be large
    // Holds the last progress text reported. Both callbacks share it, so the final one knows what
    // the caller has already seen.
    auto last = std::make_shared<std::string>();
    req.onProgress = [report, last](uint64_t done, uint64_t total) {
        std::string p = progressText(done, total);
        // Reports only when the two-decimal text changes, so many small steps shrink to at most
        // 101 values while done rises towards a fixed total. An unknown total gives "" and reports
        // nothing.
        if (p.empty() || p == *last) return;
        *last = p;
        if (report) report(Value::table({{"progress", p}}));
    };
    uint64_t id = http_.send(std::move(req), [report, last](const HttpResponse& r) {
        if (!r.ok()) {
            if (report) report(failureOf(r));
            return;
        }
        // Completes the sequence when progress was shown but stopped short of "1.00". If none was
        // reported, the caller gets just the final empty table.
        if (!last->empty() && *last != "1.00" && report) report(Value::table({{"progress", "1.00"}}));
        if (report) report(Value::table());
    });
    (void)id;
}

// A HEAD answer has no body, so a failure takes its code from the status alone: 403 gives
// "Forbidden".
void S3Client::headBucket(const std::string& bucket, const std::string& region, Report report) {
    HttpRequest req = buildRequest("HEAD", bucket, region, "", {}, {}, "", std::time(nullptr));
    http_.send(std::move(req), [report](const HttpResponse& r) {
        if (report) report(r.ok() ? Value::table() : failureOf(r));
    });
}

void S3Client::upload(const std::string& bucket, const std::string& region, const std::string& key,
                      const std::string& file, const std::string& storageClass, const std::string& acl,
                      Report report) {
    // The bucket check comes first, and a failed one ends the upload with its table passed on
    // unchanged. The file is opened only inside this callback, so it must still exist when the
    // check has been answered.
    headBucket(bucket, region, [this, bucket, region, key, file, storageClass, acl, report](const Value& head) {
        if (!head["error"].isNil()) {
            if (report) report(head);
            return;
        }
        // Uploads are profile photos: small enough to read and hash in one go.
        std::optional<std::string> body = fs::readFile(file);
        // The status is 0 as it is for a request without an answer; the "FileError" code tells the
        // two apart.
        if (!body) {
            if (report) report(failure("FileError", "cannot read the file to upload", 0));
            return;
        }
        // The type follows the key, not the local file name. Storage class and ACL are sent only
        // when given, and these headers pass through buildRequest, so they are signed too.
        HttpHeaders extra = {{"Content-Type", contentTypeFor(key)}};
        if (!storageClass.empty()) extra.emplace_back("x-amz-storage-class", storageClass);
        if (!acl.empty()) extra.emplace_back("x-amz-acl", acl);
        HttpRequest req = buildRequest("PUT", bucket, region, key, {}, extra, std::move(*body), std::time(nullptr));
        auto last = std::make_shared<std::string>();
        req.onProgress = [report, last](uint64_t done, uint64_t total) {
            std::string p = progressText(done, total);
            if (p.empty() || p == *last) return;
            *last = p;
            if (report) report(Value::table({{"progress", p}}));
        };
        http_.send(std::move(req), [report, last](const HttpResponse& r) {
            if (!r.ok()) {
                if (report) report(failureOf(r));
                return;
            }
            // Unlike download, this sends "1.00" even when no progress was reported. With a total
            // of 0, progressText gives "" and last stays empty, yet the caller still sees the
            // upload reach its end.
            if (*last != "1.00" && report) report(Value::table({{"progress", "1.00"}}));
            if (report) report(Value::table());
        });
    });
}

// Sends a single signed DELETE, without the bucket check that upload makes first.
void S3Client::deleteObject(const std::string& bucket, const std::string& region, const std::string& key,
                            Report report) {
    HttpRequest req = buildRequest("DELETE", bucket, region, key, {}, {}, "", std::time(nullptr));
    http_.send(std::move(req), [report](const HttpResponse& r) {
        if (report) report(r.ok() ? Value::table() : failureOf(r));
    });
}

}  // namespace eng
