# Product settings fixed at build time. Each is a CMake cache variable; set them on the configure
# command line for a release build, for example:
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVPNLINDRA_VPN_SERVER_IP=198.51.100.7 ...
# The address and digest defaults below are placeholders from the documentation ranges: a release
# build must set them (configure warns when it does not).

set(VPNLINDRA_VPN_SERVER_IP "203.0.113.10" CACHE STRING
    "IPv4 address of the VPN and API server")
set(VPNLINDRA_EXPECTED_EXIT_IP "203.0.113.20" CACHE STRING
    "IPv4 address from which tunnelled traffic must leave the Internet")
set(VPNLINDRA_WILDCARD_DNS_SUFFIX "sslip.io" CACHE STRING
    "Public wildcard-DNS suffix: {address}.{suffix} resolves to {address}")
set(VPNLINDRA_API_CERT_SHA256 "0000000000000000000000000000000000000000000000000000000000000000" CACHE STRING
    "SHA-256 (hex) of the API server certificate's DER encoding")
set(VPNLINDRA_IP_ECHO_SERVICE "https://api.ipify.org" CACHE STRING
    "Public service answering with the caller's IPv4 address as plain text")
set(VPNLINDRA_DNS_PROBE_HOST "example.com" CACHE STRING
    "Public host name with IPv4 records, resolved by the resolver check")
set(VPNLINDRA_GEO_COUNTRY_SERVICE "https://ipapi.co" CACHE STRING
    "Public service answering GET /country_code/ with the caller's two-letter country code")
set(VPNLINDRA_XRAY_RELEASE_URL
    "https://github.com/XTLS/Xray-core/releases/download/v26.7.28/Xray-windows-64.zip" CACHE STRING
    "Proxy-core release archive")
set(VPNLINDRA_DOWNLOAD_MIRROR_PREFIX "https://ghfast.top/" CACHE STRING
    "Mirror prefix; the mirror URL is this prefix followed by the whole release URL")
set(VPNLINDRA_XRAY_ARCHIVE_SHA256 "0000000000000000000000000000000000000000000000000000000000000000" CACHE STRING
    "SHA-256 (hex) of the proxy-core release archive")

if(NOT VPNLINDRA_DEV_BUILD)
  foreach(var VPNLINDRA_VPN_SERVER_IP VPNLINDRA_EXPECTED_EXIT_IP)
    if(${var} MATCHES "^203\\.0\\.113\\.")
      message(WARNING "${var} is still the documentation placeholder ${${var}}; set it for a release build")
    endif()
  endforeach()
  foreach(var VPNLINDRA_API_CERT_SHA256 VPNLINDRA_XRAY_ARCHIVE_SHA256)
    if(${var} MATCHES "^0+$")
      message(WARNING "${var} is still the placeholder digest; set it for a release build")
    endif()
  endforeach()
endif()
