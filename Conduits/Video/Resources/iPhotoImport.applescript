tell application "iPhoto"
	import from "(PhotosConduit:FolderPath)" to album "(PhotosConduit:AlbumName)"
end tell
