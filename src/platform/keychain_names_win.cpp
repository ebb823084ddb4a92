#include "platform/keychain_store.h"

// The credential manager names a generic credential by its key alone.
bool KeychainStore::namesAreShared() const {
    return true;
}
