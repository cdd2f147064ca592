/*
 * Computes AWS Signature Version 4 for a request and sends nothing itself. canonicalRequest puts
 * method, path, query and headers into one fixed form, stringToSign hashes that and adds the date
 * and scope, signature applies a key derived from the secret, and authorization joins the parts
 * into the header value. The date is read from the request's x-amz-date header, so callers must
 * add that header before signing.
 */
#include "engine/net/sigv4.h"

#include <algorithm>
#include <ctime>

#include "engine/io/crypto.h"
#include "engine/io/text.h"

namespace eng::sigv4 {

namespace {

// Trims the ends and folds inner runs of blanks to one, as the canonical form asks.
std::string tidyValue(std::string_view v) {
    // A blank is only remembered, and written once another character follows, so "  a \t b "
    // becomes "a b".
    std::string out;
    bool blank = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> canonicalHeaders(const Request& req) {
    std::vector<std::pair<std::string, std::string>> h;
    bool haveHost = false;
    for (const auto& [k, v] : req.headers) {
        std::string name = text::asciiLower(k);
        if (name == "host") haveHost = true;
        h.emplace_back(name, tidyValue(v));
    }
    // The host must be among the signed headers, so it is added from req.host when the caller left
    // it out.
    if (!haveHost) h.emplace_back("host", req.host);
    // A stable sort keeps headers of the same name in their given order, which the join below
    // depends on.
    std::stable_sort(h.begin(), h.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Repeated names join with commas in their given order.
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& kv : h) {
        if (!out.empty() && out.back().first == kv.first)
            out.back().second += "," + kv.second;
        else
            out.push_back(kv);
    }
    return out;
}

// Returns the first match, or "" when there is none. The name must be passed in lower case, since
// only the header's side is lowered.
std::string headerValue(const Request& req, std::string_view name) {
    for (const auto& [k, v] : req.headers)
        if (text::asciiLower(k) == name) return tidyValue(v);
    return "";
}

}  // namespace

std::string uriEncode(std::string_view text, bool encodeSlash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Bytes are read as unsigned so that those above 0x7F index the hex table correctly: 0xC3
    // gives "%C3". A multi-byte character is escaped byte by byte.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || (c == '/' && !encodeSlash);
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>>& query) {
    std::vector<std::pair<std::string, std::string>> enc;
    for (const auto& [k, v] : query) enc.emplace_back(uriEncode(k, true), uriEncode(v, true));
    // Sorting comes after encoding because the signature is defined on the order of the encoded
    // text.
    std::sort(enc.begin(), enc.end());
    std::string out;
    for (const auto& [k, v] : enc) {
        if (!out.empty()) out += '&';
        out += k + "=" + v;
    }
    return out;
}

std::string canonicalRequest(const Request& req, std::string* signedHeaders) {
    std::string out = req.method + "\n";
    out += uriEncode(req.path.empty() ? "/" : req.path, false) + "\n";
    out += canonicalQuery(req.query) + "\n";
    std::string names;
    for (const auto& [k, v] : canonicalHeaders(req)) {
        out += k + ":" + v + "\n";
        if (!names.empty()) names += ';';
        names += k;
    }
    // Each header line already ends in a newline, so this one makes the blank line that separates
    // the headers from the list of their names.
    out += "\n" + names + "\n" + req.payloadHash;
    if (signedHeaders) *signedHeaders = names;
    return out;
}

static std::string scopeOf(const Request& req, const std::string& region, const std::string& service) {
    std::string date = headerValue(req, "x-amz-date").substr(0, 8);
    return date + "/" + region + "/" + service + "/aws4_request";
}

std::string stringToSign(const Request& req, const std::string& region, const std::string& service) {
    return "AWS4-HMAC-SHA256\n" + headerValue(req, "x-amz-date") + "\n" + scopeOf(req, region, service) + "\n" +
           crypto::sha256Hex(canonicalRequest(req));
}

std::string signature(const Request& req, const Credentials& cred, const std::string& region,
                      const std::string& service) {
    // Each raw HMAC result is the key of the next step, which ties the signing key to one day,
    // region and service. Only the final signature is turned into hex.
    std::string date = headerValue(req, "x-amz-date").substr(0, 8);
    std::string k = crypto::hmacSha256("AWS4" + cred.secret, date);
    k = crypto::hmacSha256(k, region);
    k = crypto::hmacSha256(k, service);
    k = crypto::hmacSha256(k, "aws4_request");
    return crypto::hex(crypto::hmacSha256(k, stringToSign(req, region, service)));
}

std::string authorization(const Request& req, const Credentials& cred, const std::string& region,
                          const std::string& service) {
    std::string names;
    // Called only for the names it writes through the pointer; stringToSign builds the text again.
    canonicalRequest(req, &names);
    return "AWS4-HMAC-SHA256 Credential=" + cred.accessKey + "/" + scopeOf(req, region, service) +
           ",SignedHeaders=" + names + ",Signature=" + signature(req, cred, region, service);
}

std::string amzDate(long long unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[20];
    // The time is in UTC. Zero gives "19700101T000000Z", 16 characters, which fits the buffer with
    // its terminator.
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

}  // namespace eng::sigv4
