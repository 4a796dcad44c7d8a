#pragma once

namespace vesk::capability {

}  // namespace vesk::capability
