// The shared library is made of its static pieces; this file gives it a
// translation unit of its own.
