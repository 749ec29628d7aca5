#pragma once

#include <QByteArray>

#include <memory>

// SHA-256 through the system's own cryptography (libcrypto on Unix, CNG on Windows), which uses
// the processor's SHA instructions: a package of hundreds of megabytes is checked in a fraction
// of its download time, where QCryptographicHash takes several seconds.
class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256 &) = delete;
    CSha256 &operator=(const CSha256 &) = delete;

    bool Add(const char *data, qint64 size);
    // The 32-byte digest; empty when any step failed. Ends the computation.
    QByteArray Result();

private:
    struct State;
    std::unique_ptr<State> state;
    bool failed = false;
};
