// Placeholder translation unit of a library whose folder has no sources yet.
