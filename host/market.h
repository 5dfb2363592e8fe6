// Builds the host's market objects from a market folder.
#pragma once
#include <memory>
#include <string>

#include "host/host_services.h"

// Null with a message naming the file and line when the folder cannot be read whole.
std::unique_ptr<HostMarket> LoadHostMarket(const std::string& folder, std::string& error);
