<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<!-- imported by modules.xsl: rules of lower precedence, reached again through apply-imports -->
<xsl:template match="item">
  <base name="{@name}"><xsl:apply-templates/></base>
</xsl:template>
<xsl:template match="text()"><xsl:value-of select="normalize-space()"/></xsl:template>
</xsl:stylesheet>
