#pragma once

#include <QString>
#include <optional>

// Where the backend client's deployment values come from: a JSON file in the user's config
// folder, readable by its owner only,
//
//   { "api_key": "...", "api_secret": "...", "base_url": "https://...", "agent_name": "..." }
//
// Without a usable file the client is not configured and sends nothing. None of the values is
// ever written to a log line. Main thread.
class BRConfiguration {
public:
    QString apiKey;
    QString apiSecret;
    QString baseUrl;
    QString agentName;

    // "<config folder>/pivora/backend.json".
    static QString defaultPath();

    // The file's values; none, with the reason in `reason`, when the file is missing, is not
    // a regular file of this user, may be read or written by group or others, does not
    // parse, lacks a value, or names a service address the client refuses.
    static std::optional<BRConfiguration> load(const QString &path, QString *reason = nullptr);

    // Loads the file and sets the client up with it (Accept "application/json"). On failure
    // logs one line, "Backend registration is off: <reason>", and leaves the client as it is.
    static bool setupClient(const QString &path = defaultPath());
};
