#pragma once

namespace vesk::extract {

}  // namespace vesk::extract
