#include "capability/capability.hpp"
