# Build settings of server access, compiled into the program (nothing at run time changes whom
# it trusts). A development build also trusts the local dev service: the build runs the
# service's key-making mode once into its own tree and compiles the CA and the update key in.
set(VENSILOR_UPDATE_MANIFEST_URL "https://downloads.vensilor.com/desktop/stable/latest.json"
    CACHE STRING "Update manifest address of a release build (empty: the build receives no updates)")
set(VENSILOR_UPDATE_PUBLIC_KEY ""
    CACHE STRING "Base64 of the minisign public key file that signs release updates")

target_compile_definitions(vensilor_network PRIVATE
  VENSILOR_UPDATE_MANIFEST_URL="${VENSILOR_UPDATE_MANIFEST_URL}"
  VENSILOR_UPDATE_PUBLIC_KEY="${VENSILOR_UPDATE_PUBLIC_KEY}")

if(VENSILOR_DEV_CONFIG)
  if(NOT VENSILOR_DEVSERVICE)
    message(FATAL_ERROR "VENSILOR_DEV_CONFIG needs the dev service (VENSILOR_DEVSERVICE=ON)")
  endif()
  set(dev_keys ${PROJECT_BINARY_DIR}/devservice-keys)
  set(dev_trust_header ${PROJECT_BINARY_DIR}/generated/app/network/dev_service_trust.hpp)
  add_custom_command(OUTPUT ${dev_trust_header}
    COMMAND vensilor-devservice --init-keys --out ${dev_keys}
    COMMAND ${CMAKE_COMMAND} -DKEYS=${dev_keys} -DOUT=${dev_trust_header}
            -P ${PROJECT_SOURCE_DIR}/cmake/WriteDevTrust.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/WriteDevTrust.cmake
    COMMENT "Compiling the dev service's CA and update key into the development configuration")
  add_custom_target(vensilor_dev_trust DEPENDS ${dev_trust_header})
  add_dependencies(vensilor_network vensilor_dev_trust)
  target_include_directories(vensilor_network PRIVATE ${PROJECT_BINARY_DIR}/generated)
endif()
