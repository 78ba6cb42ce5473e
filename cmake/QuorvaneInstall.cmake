# `cmake --install` lays the programs out as Linux programs are installed:
#   bin/quorvane                                   the application
#   libexec/quorvane/quorvane-midi-server, kestrul the MIDI server daemon and the tray helper
#   lib/quorvane/PlugIns/QVDriver.plugin/          the application's copy of the driver plug-in
#   share/applications, share/icons/hicolor, share/metainfo   desktop entry, icons, AppStream
#   share/doc/quorvane                             copyright and change log (the package's)
# Each program finds its siblings from its own path, in this tree as in the
# build folder's bundle (build/app/bin/Quorvane.app/Contents/...).
# `cpack -G DEB` in the build folder makes the Debian package of the same
# install (tools/package-test.sh builds, checks and installs it).
set(QUORVANE_APP_ID com.velmorra.Quorvane)
set(pkg ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS quorvane RUNTIME DESTINATION bin)
install(TARGETS quorvane-midi-server kestrul RUNTIME DESTINATION libexec/quorvane)
# A plug-in is loaded, not run: no execute bits (as Debian asks of shared objects).
install(TARGETS QVDriver LIBRARY DESTINATION lib/quorvane/PlugIns/QVDriver.plugin
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES $<TARGET_FILE_DIR:QVDriver>/manifest.json DESTINATION lib/quorvane/PlugIns/QVDriver.plugin)

install(FILES ${pkg}/${QUORVANE_APP_ID}.desktop DESTINATION share/applications)
foreach(size 48 128 256)
  install(FILES ${pkg}/icons/${QUORVANE_APP_ID}-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${QUORVANE_APP_ID}.png)
endforeach()
install(FILES ${pkg}/icons/${QUORVANE_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
configure_file(${pkg}/${QUORVANE_APP_ID}.metainfo.xml ${PROJECT_BINARY_DIR}/packaging/${QUORVANE_APP_ID}.metainfo.xml
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${QUORVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# Debian wants the change log compressed, without a time stamp (gzip -n).
configure_file(${pkg}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
find_program(QUORVANE_GZIP gzip)
if(QUORVANE_GZIP)
  execute_process(COMMAND ${QUORVANE_GZIP} -9nf ${PROJECT_BINARY_DIR}/packaging/changelog)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${pkg}/copyright DESTINATION share/doc/quorvane)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmorra)
set(CPACK_PACKAGE_CONTACT "Velmorra <packages@velmorra.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI utility: monitor, filter and route MIDI through studios of tools")
# The summary is the control file's first Description line; CPack indents
# the lines of this long text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorvane shows the machine's MIDI traffic live and processes it through
studios of tools (filters, routers, chord, scale and arpeggio tools,
sequencers, a looper, LFOs, scripts), each on an engine thread of its own.
It comes with a tray helper, a per-user MIDI server and a driver plug-in
that relays what other programs send.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvane.invalid/")
set(CPACK_STRIP_FILES ON)
# The run-time dependencies are read off the programs' libraries
# (dpkg-shlibdeps): Qt 6 Widgets, ALSA, Lua 5.4, JavaScriptCore, ICU,
# libcurl, libsystemd (sd-bus), libevdev and libudev, X11 and XTest. Qt's
# platform plug-ins are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "alsa-utils")
include(CPack)
