namespace tovalen { int appPlaceholder() { return 0; } }
