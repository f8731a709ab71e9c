#pragma once

// Whether the network is usable. Nothing is probed: the game treats the network as reachable, and
// requests that fail report it themselves. `reachable` exists so the no-network guard of the main
// scene can be seen and tested.
class NetworkHelper {
 public:
  static inline bool reachable = true;
  static bool checkNetwork() { return reachable; }
};
