#pragma once

// What the portal adapters share: the request budget, the run helpers, synthetic hits and the one constructor of
// a candidate evidence packet.
namespace vesk::portal {}
