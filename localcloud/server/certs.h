#pragma once
// The local cloud's own certificate authority and the server certificate that
// the backend and the image host present on loopback.
//
//   cloud::CertFiles files;
//   std::string err;
//   if (!cloud::ensureCertificates(dataDir, files, &err)) ...
//   files.caFile      // the PEM the app is given as its caFile setting
//   files.certFile, files.keyFile   // for the TLS servers
//
// Made once per data folder with OpenSSL's API and reused on later starts; the
// CA's private key is thrown away after signing, so nothing else can be issued
// under it. The server key is written readable by the owner only.

#include <filesystem>
#include <string>

namespace cloud {

struct CertFiles {
    std::filesystem::path caFile;
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
};

bool ensureCertificates(const std::filesystem::path& dataDir, CertFiles& out, std::string* error = nullptr);

}  // namespace cloud
