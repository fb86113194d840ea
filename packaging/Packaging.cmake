# `cmake --install` lays the station out as one folder: the executable with its runtime files beside it.
# The file `installed` marks it as shared by every user: the program then never writes there, and keeps
# each user's copy of the model package and the snapshots in that user's data folder.
# `cpack -G DEB` builds a Debian package that installs that folder as /opt/groundstation, with the
# command `groundstation` starting it from the user's own data folder.
include(GNUInstallDirs)

install(TARGETS groundstation RUNTIME DESTINATION .)
# OpenCV's video and image back ends, loaded from beside the executable at first use.
install(TARGETS gs_video_codecs LIBRARY DESTINATION .)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/groundstation-launch DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/model/run.py ${PROJECT_SOURCE_DIR}/examples/model/runConfig.ini
    DESTINATION model)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/installed DESTINATION .)
# The English interface texts, looked for in translations/ beside the executable.
install(FILES ${GS_ENGLISH_QM} DESTINATION translations)
if(EXISTS ${GS_VOSK_LIBRARY})
    install(FILES ${GS_VOSK_LIBRARY} DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME groundstation)
set(CPACK_PACKAGE_VENDOR "groundstation")
set(CPACK_PACKAGE_CONTACT "groundstation maintainers <groundstation@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ground station for a small quadcopter (flight link, camera, voice, recognition)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/groundstation)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Libraries are found from the binaries; the sample model package needs Python with OpenCV.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-opencv, python3-numpy, opencv-data")
# Game controllers work when SDL is there; the station runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
