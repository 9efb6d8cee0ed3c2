# What `cmake --install` puts where (FHS paths) and how CPack makes the Debian package of it.
# The service files name the paths of this configuration, so the prefix is chosen when
# configuring (-DCMAKE_INSTALL_PREFIX=/usr for a system install; `make package` does that).
include(GNUInstallDirs)

# With the prefix /usr these are /etc/kestrun, /var/spool/kestrun and /var/log/kestrun.
# KESTRUN_CONFDIR (SYSCONFDIR/kestrun) is set beside kestrun's target, which is built with it.
set(KESTRUN_SPOOLDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/spool/kestrun")
set(KESTRUN_LOGDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/log/kestrun")
# The phone list and the black list: kestrun-web edits them as the user kestrun.
set(KESTRUN_STATEDIR "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/kestrun")
set(KESTRUN_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}/kestrun")
set(KESTRUN_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}")
set(KESTRUN_LIBEXECDIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/kestrun")
# Not LIBDIR: on Debian that is lib/<triplet>, and systemd looks in lib/systemd/system.
set(KESTRUN_SYSTEMD_UNITDIR "" CACHE PATH "Where the systemd unit goes (empty: PREFIX/lib/systemd/system)")
set(KESTRUN_UNITDIR lib/systemd/system)
if(KESTRUN_SYSTEMD_UNITDIR)
  set(KESTRUN_UNITDIR ${KESTRUN_SYSTEMD_UNITDIR})
endif()
set(KESTRUN_LOGROTATEDIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d")
# Kestrun's pid files: systemd's RuntimeDirectory=kestrun, in /run whatever the prefix.
set(KESTRUN_RUNDIR /run/kestrun)

set(KESTRUN_PKG "${CMAKE_BINARY_DIR}/packaging")
set(KESTRUN_PKG_SOURCE "${CMAKE_SOURCE_DIR}/packaging")

# The installed files name the paths of this configuration (the start script runs
# BINDIR/kestrun, the units and kestrun.cfg name the folders, kestrun reads
# SYSCONFDIR/kestrun/kestrun.cfg), and /usr puts some of them outside the prefix (/etc, /var).
# A tree under another prefix (cmake --install --prefix) would not run, so such an install
# is refused before anything is copied. DESTDIR stages the configured tree anywhere.
get_filename_component(KESTRUN_PREFIX "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
install(CODE "
  get_filename_component(kestrun_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  if(NOT kestrun_prefix STREQUAL \"${KESTRUN_PREFIX}\")
    message(FATAL_ERROR \"This build is configured for the prefix ${CMAKE_INSTALL_PREFIX}, and the \"
      \"files it installs name paths there; installing it under \${CMAKE_INSTALL_PREFIX} would \"
      \"give a tree that does not run, so nothing was installed. Configure it for that prefix \"
      \"and build it again (cmake -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR} \"
      \"-DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX} && cmake --build ${CMAKE_BINARY_DIR}), \"
      \"or set DESTDIR to stage the files somewhere else.\")
  endif()")

# Programs. kestrun-web only when its target is part of this tree.
foreach(program kestrun sondrel linesim_tool aondecode kestrun-web)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages, compressed as Debian wants them (gzip -n: no name or time, so the same bytes
# every build). kestrun.cfg.5 is made from the configuration reference.
find_program(KESTRUN_AWK NAMES awk mawk gawk REQUIRED)
find_program(KESTRUN_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${KESTRUN_PKG}/kestrun.cfg.5
  COMMAND ${KESTRUN_AWK} -v version=${PROJECT_VERSION} -v confdir=${KESTRUN_CONFDIR}
          -v out=${KESTRUN_PKG}/kestrun.cfg.5
          -f ${KESTRUN_PKG_SOURCE}/cfg-manpage.awk ${CMAKE_SOURCE_DIR}/docs/configuration.md
  DEPENDS ${KESTRUN_PKG_SOURCE}/cfg-manpage.awk ${CMAKE_SOURCE_DIR}/docs/configuration.md
  COMMENT "Manual page kestrun.cfg(5) from docs/configuration.md"
  VERBATIM)
set(KESTRUN_MANPAGES ${KESTRUN_PKG}/kestrun.cfg.5)
file(GLOB KESTRUN_MAN1 CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.1)
set(KESTRUN_MAN_GZ "")
foreach(page ${KESTRUN_MAN1} ${KESTRUN_MANPAGES})
  get_filename_component(name ${page} NAME)
  set(gz ${KESTRUN_PKG}/man/${name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTRUN_PKG}/man
    COMMAND sh -c "${KESTRUN_GZIP} -9n < \"$1\" > \"$2\"" sh ${page} ${gz}
    DEPENDS ${page}
    VERBATIM)
  list(APPEND KESTRUN_MAN_GZ ${gz})
  string(REGEX MATCH "[0-9]$" section ${name})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(manpages ALL DEPENDS ${KESTRUN_MAN_GZ} ${KESTRUN_MANPAGES})

# The service: units, the start script, log rotation, the example configuration and lists.
foreach(file kestrun@.service kestrun-web.service kestrun-instance kestrun.logrotate kestrun.cfg)
  configure_file(${KESTRUN_PKG_SOURCE}/${file}.in ${KESTRUN_PKG}/${file} @ONLY)
endforeach()
install(FILES ${KESTRUN_PKG}/kestrun@.service ${KESTRUN_PKG}/kestrun-web.service DESTINATION ${KESTRUN_UNITDIR})
install(PROGRAMS ${KESTRUN_PKG}/kestrun-instance DESTINATION ${KESTRUN_LIBEXECDIR})
install(FILES ${KESTRUN_PKG}/kestrun.logrotate DESTINATION ${KESTRUN_LOGROTATEDIR} RENAME kestrun)
install(FILES ${KESTRUN_PKG}/kestrun.cfg DESTINATION ${KESTRUN_CONFDIR})
# The example lists are data the owner edits (with kestrun-web too), so they are no
# configuration files of the package: it ships them in share/kestrun/lists, and its postinst
# copies them into the state folder when none is there. A plain install does the same here;
# the package's staging install (CPack's) leaves the state folder empty.
install(FILES ${KESTRUN_PKG_SOURCE}/phones.lst ${KESTRUN_PKG_SOURCE}/black.lst
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrun/lists)
install(DIRECTORY DESTINATION ${KESTRUN_SPOOLDIR}/messages)
install(DIRECTORY DESTINATION ${KESTRUN_LOGDIR})
install(DIRECTORY DESTINATION ${KESTRUN_STATEDIR})
install(CODE "
  if(NOT \"\$ENV{DESTDIR}\" MATCHES \"/_CPack_Packages/\")
    foreach(list phones.lst black.lst)
      set(to \"\$ENV{DESTDIR}${KESTRUN_STATEDIR}/\${list}\")
      if(NOT EXISTS \"\${to}\")
        message(STATUS \"Installing: \${to}\")
        file(COPY \"${KESTRUN_PKG_SOURCE}/\${list}\" DESTINATION \"\$ENV{DESTDIR}${KESTRUN_STATEDIR}\")
      else()
        message(STATUS \"Kept: \${to}\")
      endif()
    endforeach()
  endif()")

# Data: the sample greeting and challenge, the simulator's scenarios, the hooks; and the
# documentation.
install(FILES ${CMAKE_SOURCE_DIR}/demo/greeting.wav ${CMAKE_SOURCE_DIR}/demo/challenge.wav
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrun)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/scenarios/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrun/scenarios)
file(GLOB KESTRUN_HOOKS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/contrib/*)
list(FILTER KESTRUN_HOOKS EXCLUDE REGEX "\\.md$")
install(PROGRAMS ${KESTRUN_HOOKS} DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrun/contrib)
file(GLOB KESTRUN_DOCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${KESTRUN_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/contrib/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME contrib.md)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "telephone attendant for a voice modem, with Russian caller identification (AON)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kestrun answers calls on one analogue line through a USR Sportster Voice modem,\n"
    "asks the exchange for the caller's number (the Russian AON procedure), shows and\n"
    "logs it, names the caller from a phone list, refuses callers of a black list, plays\n"
    "a greeting, records messages, opens a DTMF-password voice mailbox and dials an\n"
    "autodial list on a schedule. It runs in a terminal or as a systemd service\n"
    "(kestrun@ttyUSB0). Included: sondrel (GSM 06.10 <-> WAV), linesim (a simulated\n"
    "modem and line) and aondecode (decodes a captured caller-number reception).")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(KESTRUN_MAINTAINER "Kestrun developers <kestrun@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRUN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries (libgsm1, libncursesw6, ...) come from dpkg-shlibdeps; adduser makes the user.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "msmtp-mta | mail-transport-agent, libnotify-bin, sox")
set(CPACK_STRIP_FILES ON)
foreach(script postinst prerm postrm conffiles)
  configure_file(${KESTRUN_PKG_SOURCE}/debian/${script}.in ${KESTRUN_PKG}/debian/${script} @ONLY)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KESTRUN_PKG}/debian/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The shell tests of these files: the hooks, the start script and maintainer scripts, and
# the manual page made from the reference.
if(KESTRUN_TESTS)
  file(GLOB KESTRUN_SHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/packaging/*_test.sh)
  foreach(test ${KESTRUN_SHELL_TESTS})
    get_filename_component(name ${test} NAME_WE)
    add_test(NAME packaging.${name} COMMAND sh ${test})
    set_tests_properties(packaging.${name} PROPERTIES ENVIRONMENT
      "KESTRUN_SOURCE_DIR=${CMAKE_SOURCE_DIR};KESTRUN_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endif()
