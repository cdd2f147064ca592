#pragma once
// The module `globals`: the backend client's settings and the client itself.
//
// appId (the endpoint) and apiKey are copied from the built-in record in force when
// the record is first made (settings have replaced them by then); the main module
// then sets up the client with them, the local cloud's CA file when the settings name
// one, and TLS verification on, and the call layer takes the client from here.
//
// API summary (namespace kex::globals):
//   record()                        {appId, apiKey, client}; client null until setupClient
//   setupClient(runtime)            makes the client from record() and the settings
//   client()                        the client, or null when none was set up
//   setClient(ptr)                  tools and tests put their own client in place
//   resetSession()                  forgets the session token; the stored user's reset
//                                   (emake.resetUser) calls it, so a later player never
//                                   sends the earlier player's session
//   reset()                         forget everything (tests)

#include <memory>
#include <string>

#include "engine/net/backend.h"

namespace eng {
class Runtime;
}

namespace kex::globals {

struct BackendRecord {
    std::string appId;
    std::string apiKey;
    std::shared_ptr<eng::BackendClient> client;
};

BackendRecord& record();
eng::BackendClient* setupClient(eng::Runtime& rt);
eng::BackendClient* client();
void setClient(std::shared_ptr<eng::BackendClient> c);
void resetSession();
void reset();

}  // namespace kex::globals
