#include "platform/keychain_store.h"

// The Secret Service keeps every entry under the service name as well as the key.
bool KeychainStore::namesAreShared() const {
    return false;
}
